# The layers of native/src, lowest first. A file includes headers of its own layer and of
# the layers before it only, so that a lower layer never depends on a higher one (README,
# Layout). Checked at configure time; `cmake -DQN_LAYER_ROOT=dir -P layer_order.cmake`
# checks another tree (the check's own test plants a wrong include that way).
set(QN_LAYERS platform records api wireguard session state host commands lib)

# The first folder of a path below the source root: its layer.
function(qn_layer_of path out)
  string(REGEX MATCH "^[^/]+" first "${path}")
  list(FIND QN_LAYERS "${first}" index)
  set(${out} ${index} PARENT_SCOPE)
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
    qn_layer_of(${file} own)
    if(own EQUAL -1)
      string(APPEND problems "\n  ${file} is in no layer")
      continue()
    endif()
    file(STRINGS ${root}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      qn_layer_of(${header} layer)
      if(layer EQUAL -1)
        string(APPEND problems "\n  ${file} includes ${header}, which names no layer")
      elseif(layer GREATER own)
        string(APPEND problems "\n  ${file} includes ${header}, from a layer above its own")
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
