# The GTK + WebKitGTK shell and the Linux application.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QN_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libbrotlidec)

file(GLOB qn_shell_gtk_sources CONFIGURE_DEPENDS ${qn_shell_src}/gtk/*.cpp)
add_library(qn_shell_gtk STATIC ${qn_shell_gtk_sources})
target_link_libraries(qn_shell_gtk PUBLIC qn_shell_context PkgConfig::QN_GTK)

file(GLOB qn_app_sources CONFIGURE_DEPENDS ${qn_shell_src}/app/*.cpp)
add_executable(quenlivpn ${qn_app_sources})
target_link_libraries(quenlivpn PRIVATE qn_shell_gtk)
