# The HTTP client runs on libcurl and trusts a root set built into the program,
# taken at build time from the build machine's certificate bundle.
find_package(CURL REQUIRED)
target_link_libraries(qn_core PUBLIC CURL::libcurl)

set(QN_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the public root certificates built into the HTTP client")
set(qn_roots_source ${CMAKE_CURRENT_BINARY_DIR}/generated/trusted_roots.cpp)
add_custom_command(
  OUTPUT ${qn_roots_source}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${QN_CA_BUNDLE} -DOUTPUT=${qn_roots_source}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/embed_roots.cmake
  DEPENDS ${QN_CA_BUNDLE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/embed_roots.cmake
  COMMENT "Embedding the trusted root certificates"
  VERBATIM)
target_sources(qn_core PRIVATE ${qn_roots_source})
