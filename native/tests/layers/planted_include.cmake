# The layer check turns down planted includes from a higher layer and from a layer beside
# its own (gtk and win32 inside lib/), names only the faulty files, and passes the real
# tree. Run as: cmake -DQN_SOURCE_DIR=... -DQN_WORK_DIR=... -P
set(check ${QN_SOURCE_DIR}/cmake/layer_order.cmake)
set(tree ${QN_WORK_DIR}/planted)
file(REMOVE_RECURSE ${tree})

# Each file of the planted tree and what it includes.
set(planted_files
  "records/planted.hpp=records/fine.hpp,state/controller.hpp"
  "records/fine.hpp="
  "state/controller.hpp=records/fine.hpp,api/api_client.hpp"
  "lib/core/app.hpp=state/controller.hpp"
  "lib/context/context.hpp=lib/core/app.hpp,lib/desktop/startup.hpp"
  "lib/desktop/startup.hpp=lib/context/context.hpp"
  "lib/gtk/gtk_shell.hpp=lib/desktop/startup.hpp,lib/win32/win32_shell.hpp"
  "lib/win32/win32_shell.hpp=lib/desktop/startup.hpp,lib/core/app.hpp"
  "lib/win32/pure/frame.hpp=lib/win32/win32_shell.hpp,lib/app/main.hpp"
  "lib/app/main.hpp=lib/gtk/gtk_shell.hpp,lib/win32/win32_shell.hpp"
  "lib/loose.hpp=records/fine.hpp")
foreach(entry IN LISTS planted_files)
  string(REGEX REPLACE "=.*" "" file "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" included "${entry}")
  string(REPLACE "," ";" included "${included}")
  set(text "#pragma once\n")
  foreach(header IN LISTS included)
    string(APPEND text "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${tree}/${file} "${text}")
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DQN_LAYER_ROOT=${tree} -P ${check}
                RESULT_VARIABLE planted_rc ERROR_VARIABLE planted_err)
if(planted_rc EQUAL 0)
  message(FATAL_ERROR "the planted includes were accepted")
endif()
foreach(expected IN ITEMS
    "records/planted.hpp includes state/controller.hpp, from a layer above its own"
    "lib/context/context.hpp includes lib/desktop/startup.hpp, from a layer above its own"
    "lib/gtk/gtk_shell.hpp includes lib/win32/win32_shell.hpp, from a layer beside its own"
    "lib/win32/pure/frame.hpp includes lib/app/main.hpp, from a layer above its own"
    "lib/loose.hpp is in no layer")
  string(FIND "${planted_err}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the check did not report \"${expected}\":\n${planted_err}")
  endif()
endforeach()
# Only those: every other include comes from below or from the file's own folder.
string(REGEX MATCHALL "[^ \n]+ (includes [^ \n]+, from a layer [a-z]+ its own|is in no layer)"
       reported "${planted_err}")
list(LENGTH reported count)
if(NOT count EQUAL 5)
  message(FATAL_ERROR "the check blamed an include from below:\n${planted_err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -DQN_LAYER_ROOT=${QN_SOURCE_DIR}/native/src -P ${check}
                RESULT_VARIABLE real_rc ERROR_VARIABLE real_err)
if(NOT real_rc EQUAL 0)
  message(FATAL_ERROR "the real tree fails the layer check:\n${real_err}")
endif()
