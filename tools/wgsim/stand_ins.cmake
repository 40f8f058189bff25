# Paths of the build machine as the test programs see them: a Windows program
# under Wine sees the build machine's root as drive Z:.
if(WIN32 AND CMAKE_HOST_UNIX)
  set(wgsim_drive "Z:")
else()
  set(wgsim_drive "")
endif()

# wgsim_stand_ins_beside(TARGET): on Windows, puts the simulator's sc.exe and
# powershell.exe beside the test program. A bare program name is looked up in
# the running program's own folder before the system folders, where Windows
# (and Wine) keep the real ones; PATH comes too late for them.
function(wgsim_stand_ins_beside target)
  if(NOT WIN32)
    return()
  endif()
  add_dependencies(${target} wgsim)
  foreach(name IN ITEMS sc.exe powershell.exe)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:wgsim>
              $<TARGET_FILE_DIR:${target}>/${name})
  endforeach()
endfunction()
