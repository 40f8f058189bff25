# The desktop shell: the embedded page, the icons (one source of pixels for the
# window, the tray and the executable), the shell layer and the application.
set(qn_shell_src ${CMAKE_CURRENT_SOURCE_DIR}/src/lib)
set(qn_shell_gen ${CMAKE_CURRENT_BINARY_DIR}/shell_gen)
set(qn_shell_cmake ${CMAKE_CURRENT_LIST_DIR}/shell)
file(MAKE_DIRECTORY ${qn_shell_gen})

find_program(QN_BROTLI brotli REQUIRED)
# ImageMagick from the system by its full path: a different `convert` may come first on PATH.
set(QN_CONVERT /usr/bin/convert CACHE FILEPATH "ImageMagick's convert")

# The page's files, listed once in src/page_files.json (the page tests' server reads it
# too): embedded Brotli-compressed, and looked up by the asset table generated here.
set(qn_page_dir ${PROJECT_SOURCE_DIR}/src)
set(qn_page_list ${qn_page_dir}/page_files.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${qn_page_list})
file(READ ${qn_page_list} qn_page_json)
string(JSON qn_page_count LENGTH "${qn_page_json}")
math(EXPR qn_page_last "${qn_page_count} - 1")
set(qn_page_files "")
foreach(index RANGE ${qn_page_last})
  string(JSON asset GET "${qn_page_json}" ${index})
  list(APPEND qn_page_files ${asset})
endforeach()

set(qn_embed_entries "")
set(qn_embed_inputs "")
set(qn_asset_declarations "")
set(qn_asset_rows "")
foreach(asset IN LISTS qn_page_files)
  string(MAKE_C_IDENTIFIER "asset_${asset}" symbol)
  string(APPEND qn_asset_declarations "extern const std::span<const std::uint8_t> ${symbol};\n")
  string(APPEND qn_asset_rows "      {\"/${asset}\", ${symbol}},\n")
  set(in ${qn_page_dir}/${asset})
  if(QN_SHELL_PAGE_DIR)
    set(in ${QN_SHELL_PAGE_DIR}/${asset})
  endif()
  set(out ${qn_shell_gen}/${asset}.br)
  add_custom_command(OUTPUT ${out}
    COMMAND ${QN_BROTLI} --best --force --output=${out} ${in}
    DEPENDS ${in} VERBATIM)
  list(APPEND qn_embed_entries "${symbol}=${out}")
  list(APPEND qn_embed_inputs ${out})
endforeach()
set(qn_asset_table_cpp ${qn_shell_gen}/page_asset_table.cpp)
file(CONFIGURE OUTPUT ${qn_asset_table_cpp} CONTENT "// Generated from src/page_files.json; do not edit.
#include \"lib/context/generated_context.hpp\"

namespace qn::embedded {
${qn_asset_declarations}
std::vector<EmbeddedAsset> page_assets() {
  return {
${qn_asset_rows}  };
}
}  // namespace qn::embedded
")

# Icons: every size from the one artwork; the 16-pixel PNG also gives the raw RGBA icon.
set(qn_icon_sizes 16 32 48 64 128 256)
set(qn_icon_pngs "")
foreach(size IN LISTS qn_icon_sizes)
  set(out ${qn_shell_gen}/icon-${size}.png)
  add_custom_command(OUTPUT ${out}
    COMMAND ${QN_CONVERT} ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.png -strip -resize ${size}x${size}
            -define png:exclude-chunks=date,time PNG32:${out}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.png VERBATIM)
  list(APPEND qn_icon_pngs ${out})
endforeach()
set(qn_icon_rgba ${qn_shell_gen}/icon-16.rgba)
add_custom_command(OUTPUT ${qn_icon_rgba}
  COMMAND ${QN_CONVERT} ${qn_shell_gen}/icon-16.png -depth 8 RGBA:${qn_icon_rgba}
  DEPENDS ${qn_shell_gen}/icon-16.png VERBATIM)
list(APPEND qn_embed_entries "default_window_icon_rgba=${qn_icon_rgba}")
list(APPEND qn_embed_inputs ${qn_icon_rgba})

# The bridge script, kept as a script file of its own.
set(qn_bridge_js ${qn_shell_src}/context/bridge.js)
list(APPEND qn_embed_entries "bridge_script_js=${qn_bridge_js}")
list(APPEND qn_embed_inputs ${qn_bridge_js})

set(qn_embedded_cpp ${qn_shell_gen}/embedded_data.cpp)
add_custom_command(OUTPUT ${qn_embedded_cpp}
  COMMAND ${CMAKE_COMMAND} -DOUT=${qn_embedded_cpp} -DNAMESPACE=qn::embedded
          "-DENTRIES=${qn_embed_entries}" -P ${CMAKE_CURRENT_LIST_DIR}/scripts/embed.cmake
  DEPENDS ${qn_embed_inputs} ${CMAKE_CURRENT_LIST_DIR}/scripts/embed.cmake VERBATIM)

# The Brotli decoder of the embedded page: Debian's on Linux, the static one that
# scripts/build-brotli-mingw builds for the Windows build.
if(WIN32)
  set(qn_brotli_cache "$ENV{XDG_CACHE_HOME}")
  if(NOT qn_brotli_cache)
    set(qn_brotli_cache "$ENV{HOME}/.cache")
  endif()
  file(GLOB qn_brotli_marks "${qn_brotli_cache}/quenlivpn/brotli-mingw-*/.complete")
  list(SORT qn_brotli_marks)
  list(POP_BACK qn_brotli_marks qn_brotli_mark)
  if(NOT qn_brotli_mark)
    message(FATAL_ERROR "no mingw Brotli decoder in the cache: run scripts/build-brotli-mingw")
  endif()
  get_filename_component(qn_brotli_prefix "${qn_brotli_mark}" DIRECTORY)
  add_library(qn_brotlidec STATIC IMPORTED)
  set_target_properties(qn_brotlidec PROPERTIES
    IMPORTED_LOCATION ${qn_brotli_prefix}/lib/libbrotlidec.a
    INTERFACE_INCLUDE_DIRECTORIES ${qn_brotli_prefix}/include)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QN_BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(qn_brotlidec ALIAS PkgConfig::QN_BROTLI_DEC)
endif()

# The application context, the asset table and the shells' pure helpers (the
# WebView2 runtime's choice among them, tested on every platform).
add_library(qn_shell_context STATIC
  ${qn_shell_src}/context/bridge_script.cpp
  ${qn_shell_src}/context/generated_context.cpp
  ${qn_shell_src}/context/page_assets.cpp
  ${qn_shell_src}/desktop/screen_fit.cpp
  ${qn_shell_src}/desktop/shell_rules.cpp
  ${qn_shell_src}/desktop/stack_thread.cpp
  ${qn_shell_src}/desktop/startup.cpp
  ${qn_shell_src}/win32/pure/webview2_page.cpp
  ${qn_shell_src}/win32/pure/webview2_runtime.cpp
  ${qn_shell_src}/win32/pure/window_frame.cpp
  ${qn_embedded_cpp}
  ${qn_asset_table_cpp})
target_link_libraries(qn_shell_context PUBLIC qn_core qn_brotlidec)

if(WIN32)
  include(${qn_shell_cmake}/win32.cmake)
else()
  include(${qn_shell_cmake}/gtk.cmake)
endif()
