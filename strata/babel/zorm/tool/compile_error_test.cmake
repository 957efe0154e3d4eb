# A request policy with a syntax error: the program exits with 1 and prints
# the listing's report with its position.
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/bad.zs "header URI;\nfunction policy { select { case URI == { forward 1; } } }\n")
execute_process(COMMAND ${ZORM} -c -o 256 ${DIR}/bad.zs WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE status ERROR_VARIABLE listing)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "exit status ${status}, expected 1")
endif()
if(NOT listing MATCHES "2:[0-9]+: ERROR: syntax error")
  message(FATAL_ERROR "no report in:\n${listing}")
endif()
file(WRITE ${DIR}/good.zs "header URI;\nfunction policy { select { case URI == \"/\" { forward 1; } } }\n")
execute_process(COMMAND ${ZORM} -c -o 256 ${DIR}/good.zs WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${DIR}/00000105.tcl)
  message(FATAL_ERROR "a good source: exit status ${status}")
endif()
