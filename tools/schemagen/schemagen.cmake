# appliance_schema(<target> UNIT <unit> NAMESPACE <namespace> DOCUMENTS <file>...)
#
# Runs the schema generator (tools/schemagen) on a directory's documents at
# build time and adds the unit to <target>: the codec classes in
# <unit>_schema.h and .cpp (included as "<unit>_schema.h") and the description
# <unit>_schema.json, all in ${CMAKE_CURRENT_BINARY_DIR}/schema.
#
# CONTEXT <file>... names documents of other units whose enumerations and
# tables the unit's documents use (a view's bases there); nothing of them is
# generated.
#
# appliance_schema_tables(<target> UNIT <unit> NAMESPACE <namespace> DOCUMENTS <file>...)
#
# The database units of the same documents: the table descriptors and the
# enumeration types of the management database core, in <unit>_tables.h and
# .cpp (included as "<unit>_tables.h") in ${CMAKE_CURRENT_BINARY_DIR}/tables.
# The target links the database core, the value types and the views.
# REMOTE: the units as another module reaches the tables (the snmp module's
# MIB units): every table through that module's default factory, the
# broker's client, whatever its `factory`; a view through its view iterator.
# Give such a unit a UNIT name of its own.
#
# appliance_schema_cdb(<target> UNIT <unit> NAMESPACE <namespace> DOCUMENTS <file>...)
#
# The broker's row stores of the same documents' persistent tables, in
# <unit>_cdb.h and .cpp (included as "<unit>_cdb.h") in
# ${CMAKE_CURRENT_BINARY_DIR}/cdb, beside the database units of the unit.
# The target links the configuration database.
#
# appliance_schema_cli(<target> UNIT <unit> NAMESPACE <namespace> DOCUMENTS <file>...)
#
# The CLI unit of the same documents: the generic commands of every table's
# CLI placements, their show formats, help directories and running-
# configuration records, in <unit>_cli.h and .cpp in
# ${CMAKE_CURRENT_BINARY_DIR}/cli, beside the database units of the unit. A
# module that links the target has the commands.
#
# appliance_schema_mib(<target> UNIT <unit> NAMESPACE <namespace> DOCUMENTS <file>...)
#
# The MIB unit of the same documents: the registration records of every
# table's SNMP placements, in <unit>_mib.h and .cpp in
# ${CMAKE_CURRENT_BINARY_DIR}/mib, beside the database units of the unit.
# The snmp load module links the target whole: its agent then serves the
# tables' MIB objects. A component's MIB unit stands on REMOTE database
# units of its documents, in the same target under the same UNIT:
#   add_library(x_snmp_mib STATIC)
#   appliance_schema_tables(x_snmp_mib UNIT x_snmp NAMESPACE ns DOCUMENTS d.ktc REMOTE)
#   appliance_schema_mib(x_snmp_mib UNIT x_snmp NAMESPACE ns DOCUMENTS d.ktc)
#
# appliance_schema_http(<target> COMPONENT <component> UNIT <unit> NAMESPACE <namespace>
#                       DOCUMENTS <file>... WEB <declaration>... [CONTEXT <file>...])
#
# The component's web registration unit <component>_http.h and .cpp in
# ${CMAKE_CURRENT_BINARY_DIR}/http: the web commands the WEB declaration
# files give over the tables of the documents, whose database units
# (<unit>_tables.h, namespace <namespace>) the target has or links. A load
# module links the target whole: its registry then holds the commands.
#
# appliance_web_registrations(<component> DOCUMENTS <file>... WEB <declaration>... [CONTEXT <file>...])
#
# The library <component>_http of the web server's load module: the
# component's web registration unit over database units of its documents
# as the web server reaches the tables (REMOTE, unit <component>_web,
# namespace web::<component>).
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(APPLIANCE_SCHEMAGEN_DIR ${CMAKE_CURRENT_LIST_DIR})
# The document of the metadata tables, whose field numbers every rows file
# declares (emit_metadata.py).
set(APPLIANCE_METADATA_DOCUMENT ${CMAKE_CURRENT_LIST_DIR}/../../cairn/metadata/schema/metadata.ktc)

# Runs the generator with `option` (none, or --tables) into `dir` for the
# files named by `suffixes` (of <unit>_) and adds them to the target.
function(_appliance_schemagen target what dir option suffixes)
  cmake_parse_arguments(S "REMOTE" "UNIT;NAMESPACE" "DOCUMENTS;CONTEXT" ${ARGN})
  if(NOT S_UNIT OR NOT S_NAMESPACE OR NOT S_DOCUMENTS)
    message(FATAL_ERROR "${what}(${target}) needs UNIT, NAMESPACE and DOCUMENTS")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${dir})
  set(documents "")
  foreach(doc ${S_DOCUMENTS})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND documents ${path})
  endforeach()
  set(context "")
  if(S_REMOTE)
    set(context --remote)
  endif()
  set(context_files "")
  foreach(doc ${S_CONTEXT})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND context --context ${path})
    list(APPEND context_files ${path})
  endforeach()
  file(GLOB generator ${APPLIANCE_SCHEMAGEN_DIR}/*.py)
  set(outputs "")
  foreach(suffix ${suffixes})
    list(APPEND outputs ${out}/${S_UNIT}_${suffix})
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${APPLIANCE_SCHEMAGEN_DIR}/schemagen.py ${option}
            --unit ${S_UNIT} --namespace ${S_NAMESPACE} --out ${out} ${context} ${documents}
    DEPENDS ${documents} ${context_files} ${generator}
    COMMENT "Generating the ${dir} unit ${S_UNIT}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${S_UNIT}_${dir}.cpp ${out}/${S_UNIT}_${dir}.h)
  target_include_directories(${target} PUBLIC ${out})
endfunction()

function(appliance_schema target)
  _appliance_schemagen(${target} appliance_schema schema "" "schema.h;schema.cpp;schema.json" ${ARGN})
endfunction()

function(appliance_schema_tables target)
  _appliance_schemagen(${target} appliance_schema_tables tables --tables "tables.h;tables.cpp" ${ARGN})
  target_link_libraries(${target} PUBLIC cairn_smdb cairn_types cairn_views)
endfunction()

function(appliance_schema_cli target)
  _appliance_schemagen(${target} appliance_schema_cli cli --cli "cli.h;cli.cpp" ${ARGN})
  target_link_libraries(${target} PUBLIC cairn_ami)
endfunction()

function(appliance_schema_mib target)
  _appliance_schemagen(${target} appliance_schema_mib mib --mib "mib.h;mib.cpp" ${ARGN})
  target_link_libraries(${target} PUBLIC cairn_snmp_engine)
endfunction()

function(appliance_schema_http target)
  cmake_parse_arguments(S "" "COMPONENT;UNIT;NAMESPACE" "DOCUMENTS;WEB;CONTEXT" ${ARGN})
  if(NOT S_COMPONENT OR NOT S_UNIT OR NOT S_NAMESPACE OR NOT S_DOCUMENTS)
    message(FATAL_ERROR "appliance_schema_http(${target}) needs COMPONENT, UNIT, NAMESPACE and DOCUMENTS")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/http)
  set(inputs "")
  set(arguments "")
  foreach(doc ${S_WEB})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND inputs ${path})
    list(APPEND arguments --web ${path})
  endforeach()
  foreach(doc ${S_CONTEXT})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND inputs ${path})
    list(APPEND arguments --context ${path})
  endforeach()
  set(documents "")
  foreach(doc ${S_DOCUMENTS})
    get_filename_component(path ${doc} ABSOLUTE)
    list(APPEND documents ${path})
  endforeach()
  file(GLOB generator ${APPLIANCE_SCHEMAGEN_DIR}/*.py)
  add_custom_command(
    OUTPUT ${out}/${S_COMPONENT}_http.h ${out}/${S_COMPONENT}_http.cpp
    COMMAND ${Python3_EXECUTABLE} ${APPLIANCE_SCHEMAGEN_DIR}/schemagen.py --http ${S_COMPONENT}
            --tables-unit ${S_UNIT} --unit ${S_UNIT} --namespace ${S_NAMESPACE} --out ${out} ${arguments} ${documents}
    DEPENDS ${documents} ${inputs} ${generator}
    COMMENT "Generating the web registrations ${S_COMPONENT}_http"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}/${S_COMPONENT}_http.cpp ${out}/${S_COMPONENT}_http.h)
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC cairn_httpd)
endfunction()

function(appliance_web_registrations component)
  cmake_parse_arguments(S "" "" "DOCUMENTS;WEB;CONTEXT" ${ARGN})
  set(target ${component}_http)
  add_library(${target} STATIC)
  set(context "")
  if(S_CONTEXT)
    set(context CONTEXT ${S_CONTEXT})
  endif()
  appliance_schema_tables(${target} UNIT ${component}_web NAMESPACE web::${component} REMOTE
    DOCUMENTS ${S_DOCUMENTS} ${context})
  appliance_schema_http(${target} COMPONENT ${component} UNIT ${component}_web NAMESPACE web::${component}
    DOCUMENTS ${S_DOCUMENTS} WEB ${S_WEB} ${context})
endfunction()

function(appliance_schema_cdb target)
  _appliance_schemagen(${target} appliance_schema_cdb cdb --cdb "cdb.h;cdb.cpp" ${ARGN})
  target_link_libraries(${target} PUBLIC cairn_cdb)
endfunction()

# appliance_module_documents(<target> DOCUMENTS <address> <file> ...)
#
# Links schema documents into a load module: each document's text is
# registered at its link-time address (loadmod/ktc.h), and its metadata rows
# ("<document>.rows", generated from the documents as one unit) at the
# address plus one; the module's configuration text lists both addresses in
# VAZI_KTCFILES, so that the schema-file service hands them to the schema
# parser.
function(appliance_module_documents target)
  cmake_parse_arguments(D "" "" "DOCUMENTS" ${ARGN})
  set(text "// Generated from the module's schema documents: do not edit.\n\n#include \"loadmod/ktc.h\"\n\nnamespace {\n")
  set(paths "")
  set(pairs ${D_DOCUMENTS})
  while(pairs)
    list(POP_FRONT pairs address path)
    get_filename_component(path ${path} ABSOLUTE)
    list(APPEND paths ${path})
  endwhile()
  set(rows ${CMAKE_CURRENT_BINARY_DIR}/${target}_rows)
  # Made anew: the rows of a document the module no longer carries (another
  # branch's, built in this tree before) would be read as the module's own.
  file(REMOVE_RECURSE ${rows})
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${APPLIANCE_SCHEMAGEN_DIR}/schemagen.py --metadata
            --unit ${target} --namespace rows --out ${rows} ${paths}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the metadata rows of ${target}'s documents could not be generated")
  endif()
  file(GLOB generator ${APPLIANCE_SCHEMAGEN_DIR}/*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${generator} ${APPLIANCE_METADATA_DOCUMENT})
  set(i 0)
  set(pairs ${D_DOCUMENTS})
  while(pairs)
    list(POP_FRONT pairs address path)
    get_filename_component(path ${path} ABSOLUTE)
    get_filename_component(name ${path} NAME)
    get_filename_component(stem ${path} NAME_WE)
    file(READ ${path} document)
    file(READ ${rows}/${stem}.rows document_rows)
    math(EXPR rows_address "${address} + 1")
    string(APPEND text "\nVAZI_KTCFILE(kDocument${i}, ${address}, \"${name}\", R\"ktc(${document})ktc\");\n")
    string(APPEND text "VAZI_KTCFILE(kRows${i}, ${rows_address}, \"${stem}.rows\", R\"ktc(${document_rows})ktc\");\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    math(EXPR i "${i} + 1")
  endwhile()
  string(APPEND text "\n}  // namespace\n")
  set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_documents.cpp)
  file(WRITE ${unit}.new "${text}")
  configure_file(${unit}.new ${unit} COPYONLY)
  target_sources(${target} PRIVATE ${unit})
endfunction()

# appliance_schema_rows(<target> UNIT <unit> DOCUMENTS <file>...)
#
# The metadata rows of one unit's documents (<document>.rows, its name
# without ".ktc") in ${CMAKE_CURRENT_BINARY_DIR}/rows, made before <target>
# is built.
function(appliance_schema_rows target)
  cmake_parse_arguments(S "" "UNIT" "DOCUMENTS" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/rows)
  set(documents "")
  set(outputs "")
  foreach(doc ${S_DOCUMENTS})
    get_filename_component(path ${doc} ABSOLUTE)
    get_filename_component(stem ${doc} NAME_WE)
    list(APPEND documents ${path})
    list(APPEND outputs ${out}/${stem}.rows)
  endforeach()
  file(GLOB generator ${APPLIANCE_SCHEMAGEN_DIR}/*.py)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${APPLIANCE_SCHEMAGEN_DIR}/schemagen.py --metadata
            --unit ${S_UNIT} --namespace rows --out ${out} ${documents}
    DEPENDS ${documents} ${generator} ${APPLIANCE_METADATA_DOCUMENT}
    COMMENT "Generating the metadata rows of ${S_UNIT}"
    VERBATIM)
  add_custom_target(${target}_${S_UNIT}_rows DEPENDS ${outputs})
  add_dependencies(${target} ${target}_${S_UNIT}_rows)
endfunction()
