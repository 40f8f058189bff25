# The static Schannel libcurl that scripts/build-curl-mingw installs into the
# user's cache, as the imported target CURL::libcurl.
if(TARGET CURL::libcurl)
  return()
endif()

set(QN_CURL_MINGW_PREFIX "" CACHE PATH
    "Prefix of the mingw libcurl (default: the newest one in the user's cache)")
set(qn_curl_prefix "${QN_CURL_MINGW_PREFIX}")
if(NOT qn_curl_prefix)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(qn_curl_cache "$ENV{XDG_CACHE_HOME}/quenlivpn")
  else()
    set(qn_curl_cache "$ENV{HOME}/.cache/quenlivpn")
  endif()
  file(GLOB qn_curl_marks "${qn_curl_cache}/curl-mingw-*/.complete")
  if(qn_curl_marks)
    list(SORT qn_curl_marks COMPARE NATURAL ORDER DESCENDING)
    list(GET qn_curl_marks 0 qn_curl_mark)
    get_filename_component(qn_curl_prefix "${qn_curl_mark}" DIRECTORY)
  endif()
endif()

if(NOT qn_curl_prefix OR NOT EXISTS "${qn_curl_prefix}/lib/libcurl.a")
  set(CURL_FOUND FALSE)
  set(CURL_NOT_FOUND_MESSAGE
      "no mingw libcurl in the cache: run scripts/build-curl-mingw (or set QN_CURL_MINGW_PREFIX)")
  return()
endif()

file(STRINGS "${qn_curl_prefix}/include/curl/curlver.h" qn_curl_version_line
     REGEX "^#define LIBCURL_VERSION \"[^\"]*\"")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" CURL_VERSION "${qn_curl_version_line}")
set(CURL_VERSION_STRING "${CURL_VERSION}")
set(CURL_INCLUDE_DIRS "${qn_curl_prefix}/include")
set(CURL_LIBRARIES CURL::libcurl)

add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${qn_curl_prefix}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${qn_curl_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  # What a static Schannel libcurl needs of the system.
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;secur32;advapi32;iphlpapi;normaliz")
set(CURL_FOUND TRUE)
