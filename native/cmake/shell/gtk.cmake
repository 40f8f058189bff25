# The GTK + WebKitGTK shell and the Linux application.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QN_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libbrotlidec)

add_library(qn_shell_gtk STATIC
  ${qn_shell_src}/gtk/context_menu.cpp
  ${qn_shell_src}/gtk/gtk_shell.cpp
  ${qn_shell_src}/gtk/status_notifier.cpp
  ${qn_shell_src}/gtk/test_control.cpp
  ${qn_shell_src}/gtk/tray.cpp
  ${qn_shell_src}/gtk/window_frame.cpp)
target_link_libraries(qn_shell_gtk PUBLIC qn_shell_context PkgConfig::QN_GTK)

add_executable(quenlivpn ${qn_shell_src}/app/main.cpp)
target_link_libraries(quenlivpn PRIVATE qn_shell_gtk)
