# appliance_layers_manifest(): describes the targets of the tree for the layer
# check (tools/layers), in two files of the build directory:
#   layers.json          each target's type, directories, sources, the include
#                        directories it publishes and what it links, as set;
#   layers-includes.json each target's include path as its compiler gets it.
# Called once, at the end of the top-level CMakeLists.txt.

function(_appliance_layers_json_list out)
  set(items "")
  foreach(item IN LISTS ARGN)
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

function(_appliance_layers_directories dir out)
  set(dirs ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _appliance_layers_directories(${sub} more)
    list(APPEND dirs ${more})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# A target's property as set, or nothing.
function(_appliance_layers_property target property out)
  get_target_property(value ${target} ${property})
  if(NOT value)
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(appliance_layers_manifest)
  _appliance_layers_directories(${PROJECT_SOURCE_DIR} dirs)
  set(entries "")
  set(includes "")
  foreach(dir IN LISTS dirs)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(binary_dir ${target} BINARY_DIR)
      _appliance_layers_property(${target} SOURCES sources)
      _appliance_layers_property(${target} INTERFACE_INCLUDE_DIRECTORIES published)
      _appliance_layers_property(${target} INTERFACE_LINK_LIBRARIES interface_links)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        _appliance_layers_property(${target} LINK_LIBRARIES links)
        list(APPEND includes "\"${target}\": \"$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>\"")
      endif()
      _appliance_layers_json_list(sources ${sources})
      _appliance_layers_json_list(published ${published})
      _appliance_layers_json_list(links ${links})
      _appliance_layers_json_list(interface_links ${interface_links})
      list(APPEND entries "  \"${target}\": {\"type\": \"${type}\", \"source_dir\": \"${dir}\", \
\"binary_dir\": \"${binary_dir}\", \"sources\": ${sources}, \"published\": ${published}, \
\"links\": ${links}, \"interface_links\": ${interface_links}}")
    endforeach()
  endforeach()
  _appliance_layers_json_list(dirs ${dirs})
  list(JOIN entries ",\n" body)
  file(WRITE ${PROJECT_BINARY_DIR}/layers.json "{\"source_dir\": \"${PROJECT_SOURCE_DIR}\", \
\"binary_dir\": \"${PROJECT_BINARY_DIR}\", \"directories\": ${dirs}, \"targets\": {\n${body}\n}}\n")
  list(JOIN includes ",\n  " body)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/layers-includes.json CONTENT "{\n  ${body}\n}\n")
endfunction()
