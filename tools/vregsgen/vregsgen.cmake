# appliance_vregs(<target> UNIT <unit> DOCUMENTS <file>...)
#
# Runs the register-class generator (tools/vregsgen) on a directory's
# description documents at build time and adds the unit to <target>: the
# classes in <unit>_vregs.h and .cpp (included as "<unit>_vregs.h") in
# ${CMAKE_CURRENT_BINARY_DIR}/vregs. The target links hw_api (the classes'
# common part, hw/api/vregs.h); a unit with message classes also hw_include.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(APPLIANCE_VREGSGEN_DIR ${CMAKE_CURRENT_LIST_DIR})

function(appliance_vregs target)
  cmake_parse_arguments(V "" "UNIT" "DOCUMENTS" ${ARGN})
  if(NOT V_UNIT OR NOT V_DOCUMENTS)
    message(FATAL_ERROR "appliance_vregs(${target}) needs UNIT and DOCUMENTS")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/vregs)
  set(documents "")
  foreach(doc ${V_DOCUMENTS})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND documents ${path})
  endforeach()
  # The generator reads the documents with the schema generator's reader.
  file(GLOB generator ${APPLIANCE_VREGSGEN_DIR}/*.py ${APPLIANCE_SCHEMAGEN_DIR}/schema_model.py
       ${APPLIANCE_SCHEMAGEN_DIR}/schemagen.py)
  add_custom_command(
    OUTPUT ${out}/${V_UNIT}_vregs.h ${out}/${V_UNIT}_vregs.cpp
    COMMAND ${Python3_EXECUTABLE} ${APPLIANCE_VREGSGEN_DIR}/vregsgen.py --unit ${V_UNIT} --out ${out} ${documents}
    DEPENDS ${documents} ${generator}
    COMMENT "Generating the register classes of ${V_UNIT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${V_UNIT}_vregs.cpp ${out}/${V_UNIT}_vregs.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()
