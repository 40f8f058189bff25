# The layers of native/src, lowest first. A file includes headers of its own layer and of
# the layers before it only, so that a lower layer never depends on a higher one (README,
# Layout). The folders inside lib/ are layers of their own in the same order; folders
# joined by "+" stand side by side: each may include the layers before them, never the
# other. Checked at configure time; `cmake -DQN_LAYER_ROOT=dir -P layer_order.cmake`
# checks another tree (the check's own test plants wrong includes that way).
set(QN_LAYERS platform records api wireguard session state host commands
              lib/core lib/context lib/desktop lib/gtk+lib/win32 lib/app)

# The layer's folder of a path below the source root: its first folder, or its first two
# below lib/.
function(qn_layer_folder path out)
  string(REGEX MATCH "^lib/[^/]+/|^[^/]+/" folder "${path}")
  string(REGEX REPLACE "/$" "" folder "${folder}")
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The index of the layer holding a folder in QN_LAYERS, -1 for none.
function(qn_layer_index folder out)
  set(index 0)
  foreach(layer IN LISTS QN_LAYERS)
    string(REPLACE "+" ";" side_by_side "${layer}")
    list(FIND side_by_side "${folder}" found)
    if(NOT found EQUAL -1)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

function(qn_check_layers root)
  # A new file reruns the configure step; an edited include is checked at the next one.
  if(CMAKE_SCRIPT_MODE_FILE)
    set(depends "")
  else()
    set(depends CONFIGURE_DEPENDS)
  endif()
  file(GLOB_RECURSE files ${depends} RELATIVE ${root} ${root}/*.hpp ${root}/*.cpp)
  set(problems "")
  foreach(file IN LISTS files)
    qn_layer_folder(${file} own_folder)
    qn_layer_index("${own_folder}" own)
    if(own EQUAL -1)
      string(APPEND problems "\n  ${file} is in no layer")
      continue()
    endif()
    file(STRINGS ${root}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      qn_layer_folder(${header} folder)
      qn_layer_index("${folder}" layer)
      if(layer EQUAL -1)
        string(APPEND problems "\n  ${file} includes ${header}, which names no layer")
      elseif(layer GREATER own)
        string(APPEND problems "\n  ${file} includes ${header}, from a layer above its own")
      elseif(layer EQUAL own AND NOT folder STREQUAL own_folder)
        string(APPEND problems "\n  ${file} includes ${header}, from a layer beside its own")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "layer order broken (order: ${QN_LAYERS}):${problems}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED QN_LAYER_ROOT)
  qn_check_layers(${QN_LAYER_ROOT})
endif()
