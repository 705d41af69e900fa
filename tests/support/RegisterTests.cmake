# Run at build time after a test binary that makes test databases is linked: asks it for its
# tests and the databases each runs on (tests/support/Backends.h), and writes their CTest
# registration: "<test>" for SQLite or no database, "pg.<test>" for PostgreSQL.
#   -D TEST_EXECUTABLE=... -D CTEST_FILE=... -D WORKING_DIR=... -P RegisterTests.cmake
execute_process(COMMAND "${TEST_EXECUTABLE}" --velmora_list_tests
  WORKING_DIRECTORY "${WORKING_DIR}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} --velmora_list_tests failed (${rc}):\n${errors}")
endif()
set(out "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^ ]+) ([a-z,]+)$")
    continue()
  endif()
  set(test "${CMAKE_MATCH_1}")
  set(backends "${CMAKE_MATCH_2}")
  set(command "[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${test}]==] --gtest_also_run_disabled_tests")
  if(backends MATCHES "sqlite|none")
    string(APPEND out "add_test([==[${test}]==] ${command})\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
  endif()
  if(backends MATCHES "postgresql")
    # Skipped only when the run has no server (VELMORA_TEST_NO_PG=1: support/TestDb.cpp).
    string(APPEND out "add_test([==[pg.${test}]==] ${command})\n"
      "set_tests_properties([==[pg.${test}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIR}]==]"
      " ENVIRONMENT VELMORA_TEST_DB=postgresql SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${out}")
