# For test suites that cannot host the service double in-process (the Windows
# build under Wine): the native service-double program of a host build, started
# in the background by a ctest fixture around the suite's cases.
#
# qn_service_double_fixture(NAME [PROGRAM ARGUMENTS...]) defines fixture NAME and
# sets qn_service_double_properties in the caller to the test properties that
# use it: FIXTURES_REQUIRED and QN_SERVICE_DOUBLE_DIR, the folder holding `url`
# (the base address) and, for --https, `ca.pem` (the test authority). Without
# QN_HOST_SERVICE_DOUBLE (which scripts/test.d/windows.sh sets) it sets only a
# label and the cases that need a server skip.
set(QN_HOST_SERVICE_DOUBLE "" CACHE FILEPATH
    "The service-double program of a native build, for suites that cannot host it")

function(qn_service_double_fixture name)
  if(NOT QN_HOST_SERVICE_DOUBLE)
    set(qn_service_double_properties LABELS "" PARENT_SCOPE)
    return()
  endif()
  # A Windows program under Wine sees the build machine's root as drive Z:.
  set(drive "")
  if(WIN32 AND CMAKE_HOST_UNIX)
    set(drive "Z:")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(script ${PROJECT_SOURCE_DIR}/scripts/service-double-fixture)
  add_test(NAME ${name}_start COMMAND bash ${script} start ${dir} ${QN_HOST_SERVICE_DOUBLE} ${ARGN})
  add_test(NAME ${name}_stop COMMAND bash ${script} stop ${dir})
  set_tests_properties(${name}_start PROPERTIES FIXTURES_SETUP ${name})
  set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP ${name})
  set(qn_service_double_properties FIXTURES_REQUIRED ${name}
      ENVIRONMENT "QN_SERVICE_DOUBLE_DIR=${drive}${dir}" PARENT_SCOPE)
endfunction()
