# zorm_compile_policy(<name> MODE -c|-s BASE <handle> SOURCE <file> [INCLUDES <file>...])
#
# Compiles a policy configuration at build time with the compiler's own
# command line ("zorm MODE -o BASE <source>"), as the policy-compiler process
# does in the box. The source (and the files it includes) is copied into
# ${CMAKE_CURRENT_BINARY_DIR}/<name>/ first, because the compiler writes its
# programs into its working directory and its listing beside the source;
# the programs are the files "%08x.tcl" of BASE plus 6 (transform), 5
# (policy) and 4 (parse) there. Makes the target <name>, which a test takes
# with add_dependencies (a build step, not a link), and sets <name>_DIR in
# the caller's scope to the directory of the programs.
function(zorm_compile_policy name)
  cmake_parse_arguments(Z "" "MODE;BASE;SOURCE" "INCLUDES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(MAKE_DIRECTORY ${dir})
  set(copies "")
  set(copy_commands "")
  foreach(file IN LISTS Z_SOURCE Z_INCLUDES)
    get_filename_component(path ${file} ABSOLUTE)
    get_filename_component(leaf ${file} NAME)
    list(APPEND copies ${path})
    list(APPEND copy_commands COMMAND ${CMAKE_COMMAND} -E copy ${path} ${dir}/${leaf})
  endforeach()
  get_filename_component(source_leaf ${Z_SOURCE} NAME)
  set(outputs "")
  foreach(offset 4 5 6)
    math(EXPR handle "${Z_BASE} + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING ${handle} 2 -1 digits)
    string(TOLOWER ${digits} digits)
    string(LENGTH ${digits} length)
    math(EXPR padding "8 - ${length}")
    string(REPEAT "0" ${padding} zeros)
    list(APPEND outputs ${dir}/${zeros}${digits}.tcl)
  endforeach()
  add_custom_command(
    OUTPUT ${outputs}
    ${copy_commands}
    COMMAND zorm ${Z_MODE} -o ${Z_BASE} ${dir}/${source_leaf}
    WORKING_DIRECTORY ${dir}
    DEPENDS zorm ${copies}
    COMMENT "Compiling the policy ${source_leaf}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${outputs})
  set(${name}_DIR ${dir} PARENT_SCOPE)
endfunction()
