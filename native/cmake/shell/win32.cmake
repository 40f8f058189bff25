# The Win32 shell and the Windows application with its resources.
set(qn_rc ${qn_shell_gen}/app.rc)
add_custom_command(OUTPUT ${qn_rc}
  COMMAND ${CMAKE_COMMAND} -DOUT=${qn_rc} -DICON_DIR=${qn_shell_gen} "-DSIZES=${qn_icon_sizes}"
          -DMANIFEST=${qn_shell_cmake}/app.manifest -DVERSION=${PROJECT_VERSION}
          -P ${qn_shell_cmake}/icon_rc.cmake
  DEPENDS ${qn_icon_pngs} ${qn_shell_cmake}/icon_rc.cmake ${qn_shell_cmake}/app.manifest VERBATIM)
set_source_files_properties(${qn_rc} PROPERTIES OBJECT_DEPENDS "${qn_icon_pngs}")

add_library(qn_shell_win32 STATIC
  ${qn_shell_src}/win32/webview2_host.cpp
  ${qn_shell_src}/win32/win32_shell.cpp)
target_link_libraries(qn_shell_win32 PUBLIC qn_shell_context user32 shell32 gdi32 msimg32 ole32 shlwapi
  advapi32)

add_executable(quenlivpn WIN32 ${qn_shell_src}/app/main.cpp ${qn_rc})
target_link_libraries(quenlivpn PRIVATE qn_shell_win32)
target_link_options(quenlivpn PRIVATE -municode)
