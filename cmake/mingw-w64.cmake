# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the -posix variant,
# whose libstdc++ has std::thread) and runs the results under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(qn_mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${qn_mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${qn_mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${qn_mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${qn_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not hand the host's packages (and /usr/include) to the target.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${qn_mingw_triple}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Everything static (libgcc, libstdc++, winpthread): the executables then need
# no DLL beyond the system's own, under Wine as on Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The static libcurl that scripts/build-curl-mingw builds: find_package(CURL)
# finds its package description here (before any module search).
set(CURL_DIR ${CMAKE_CURRENT_LIST_DIR}/curl-mingw CACHE PATH "CURL package for the mingw build")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
