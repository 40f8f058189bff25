# The HTTP client runs on libcurl and trusts a root set built into the program,
# taken at build time from the build machine's certificate bundle.
find_package(CURL REQUIRED)
target_link_libraries(qn_core PUBLIC CURL::libcurl)

set(QN_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of the public root certificates built into the HTTP client")
set(qn_roots_source ${CMAKE_CURRENT_BINARY_DIR}/generated/trusted_roots.cpp)
add_custom_command(
  OUTPUT ${qn_roots_source}
  COMMAND ${CMAKE_COMMAND} -DOUT=${qn_roots_source} -DNAMESPACE=qn::platform -DLAYOUT=array
          -DENTRIES=TRUSTED_ROOTS_PEM=${QN_CA_BUNDLE} -P ${CMAKE_CURRENT_LIST_DIR}/scripts/embed.cmake
  DEPENDS ${QN_CA_BUNDLE} ${CMAKE_CURRENT_LIST_DIR}/scripts/embed.cmake
  COMMENT "Embedding the trusted root certificates"
  VERBATIM)
target_sources(qn_core PRIVATE ${qn_roots_source})
