# appliance_vregs(<target> UNIT <unit> DOCUMENTS <file>... [USE_UNIT <other> USES <file>...])
#
# Runs the register-class generator (tools/vregsgen) on a directory's
# description documents at build time and adds the unit to <target>: the
# classes in <unit>_vregs.h and .cpp (included as "<unit>_vregs.h") in
# ${CMAKE_CURRENT_BINARY_DIR}/vregs. The target links hw_api (the classes'
# common part, hw/api/vregs.h).
# A unit whose classes name those of another unit of the target (a view of
# a shared block's register, an enumeration) gives that unit and its
# documents: they are read, not written again.
#
# appliance_vregs_map(<target> MAP <name> DOCUMENTS <file>...)
#
# Writes the address map <name> that the documents hold (a <map>, its rows
# checked against the documents' register classes: those of a whole unit)
# as <name>.cpp in ${CMAKE_CURRENT_BINARY_DIR}/vregs, the static
# add_registers of the class <name> (whose header is the target's own), and
# adds it to <target>.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(APPLIANCE_VREGSGEN_DIR ${CMAKE_CURRENT_LIST_DIR})

# Runs vregsgen.py with ARGS, then --out OUT and the DOCUMENTS, at build
# time into OUTPUTS, which are added to <target>.
function(_appliance_vregsgen target)
  cmake_parse_arguments(V "" "OUT;COMMENT" "OUTPUTS;ARGS;DOCUMENTS;USES" ${ARGN})
  set(documents "")
  foreach(doc ${V_DOCUMENTS})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND documents ${path})
  endforeach()
  set(uses "")
  foreach(doc ${V_USES})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND uses --use ${path})
  endforeach()
  # The generator reads the documents with the schema generator's reader.
  file(GLOB generator ${APPLIANCE_VREGSGEN_DIR}/*.py ${APPLIANCE_SCHEMAGEN_DIR}/schema_model.py
       ${APPLIANCE_SCHEMAGEN_DIR}/schemagen.py)
  add_custom_command(
    OUTPUT ${V_OUTPUTS}
    COMMAND ${Python3_EXECUTABLE} ${APPLIANCE_VREGSGEN_DIR}/vregsgen.py ${V_ARGS} ${uses} --out ${V_OUT} ${documents}
    DEPENDS ${documents} ${V_USES} ${generator}
    COMMENT "${V_COMMENT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${V_OUTPUTS})
endfunction()

function(appliance_vregs target)
  cmake_parse_arguments(V "" "UNIT;USE_UNIT" "DOCUMENTS;USES" ${ARGN})
  if(NOT V_UNIT OR NOT V_DOCUMENTS)
    message(FATAL_ERROR "appliance_vregs(${target}) needs UNIT and DOCUMENTS")
  endif()
  set(args --unit ${V_UNIT})
  if(V_USE_UNIT)
    list(APPEND args --use-unit ${V_USE_UNIT})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vregs)
  _appliance_vregsgen(${target} OUT ${out} OUTPUTS ${out}/${V_UNIT}_vregs.cpp ${out}/${V_UNIT}_vregs.h
                      ARGS ${args} DOCUMENTS ${V_DOCUMENTS} USES ${V_USES}
                      COMMENT "Generating the register classes of ${V_UNIT}")
  target_include_directories(${target} PUBLIC ${out})
endfunction()

function(appliance_vregs_map target)
  cmake_parse_arguments(V "" "MAP" "DOCUMENTS" ${ARGN})
  if(NOT V_MAP OR NOT V_DOCUMENTS)
    message(FATAL_ERROR "appliance_vregs_map(${target}) needs MAP and DOCUMENTS")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vregs/${V_MAP}.cpp)
  _appliance_vregsgen(${target} OUT ${out} OUTPUTS ${out} ARGS --map ${V_MAP} DOCUMENTS ${V_DOCUMENTS}
                      COMMENT "Generating the address map ${V_MAP}")
endfunction()
