# The layer check turns down a planted include from a higher layer, names only the faulty
# file, and passes the real tree. Run as: cmake -DQN_SOURCE_DIR=... -DQN_WORK_DIR=... -P
set(check ${QN_SOURCE_DIR}/cmake/layer_order.cmake)
set(tree ${QN_WORK_DIR}/planted)
file(REMOVE_RECURSE ${tree})
file(WRITE ${tree}/records/planted.hpp "#pragma once\n#include \"records/fine.hpp\"\n#include \"state/controller.hpp\"\n")
file(WRITE ${tree}/records/fine.hpp "#pragma once\n#include <string>\n")
file(WRITE ${tree}/state/controller.hpp "#pragma once\n#include \"records/fine.hpp\"\n#include \"api/api_client.hpp\"\n")

execute_process(COMMAND ${CMAKE_COMMAND} -DQN_LAYER_ROOT=${tree} -P ${check}
                RESULT_VARIABLE planted_rc ERROR_VARIABLE planted_err)
if(planted_rc EQUAL 0)
  message(FATAL_ERROR "the planted include from a higher layer was accepted")
endif()
string(FIND "${planted_err}" "records/planted.hpp includes state/controller.hpp, from a layer above its own" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the check did not name the planted include:\n${planted_err}")
endif()
foreach(innocent IN ITEMS "records/fine.hpp" "state/controller.hpp includes")
  string(FIND "${planted_err}" "${innocent}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "the check blamed an include from below (${innocent}):\n${planted_err}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DQN_LAYER_ROOT=${QN_SOURCE_DIR}/native/src -P ${check}
                RESULT_VARIABLE real_rc ERROR_VARIABLE real_err)
if(NOT real_rc EQUAL 0)
  message(FATAL_ERROR "the real tree fails the layer check:\n${real_err}")
endif()
