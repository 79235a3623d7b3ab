# Run as a script after a test program links (see kyx_test): lists the program's tests and writes the CTest file
# that runs them, one process per test suite. A suite's tests then share the process start (half a second under
# the address sanitizer, several thousand times a run) and whatever the suite sets up once for all of them (a
# simulation whose frames several tests read). The suites named in ONE_BY_ONE are long end-to-end runs that share
# nothing: each of their tests is a process of its own, started first, so that no single process holds the run's
# end.
#
# A program that opens windows runs whole, on an X server of its own: WHOLE_PROGRAM names its one CTest test and
# RUNNER the command that starts it.
#
# Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_FILE (written), ONE_BY_ONE (suite names, comma-separated),
# TEST_TIMEOUT, WHOLE_PROGRAM and RUNNER (optional).
cmake_policy(VERSION 3.25)
string(REPLACE "," ";" ONE_BY_ONE "${ONE_BY_ONE}")
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  file(REMOVE "${TEST_FILE}")
  message(FATAL_ERROR "${TEST_EXECUTABLE} could not list its tests (${rc}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(tests 0)
set(disabled 0)
# Named after the program as well, since two programs may hold suites of one name: "sim_flip/FlipDamBreak".
get_filename_component(program "${TEST_EXECUTABLE}" NAME)
string(REGEX REPLACE "^test_" "" program "${program}")
macro(add_one suffix filter cost)
  set(name "${program}/${suffix}")
  string(APPEND script "add_test([==[${name}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${TEST_WORKING_DIR}\" "
         "TIMEOUT ${TEST_TIMEOUT} COST ${cost})\n")
endmacro()
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite/0.  # TypeParam = int"; a test is indented: "  Name" or "  Name/0  # GetParam() = 1"
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT WHOLE_PROGRAM AND NOT suite IN_LIST ONE_BY_ONE)
      add_one("${suite}" "${suite}.*" 0)
    endif()
  elseif(line MATCHES "^  ([^ ]+)$")
    set(test "${CMAKE_MATCH_1}")
    if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      math(EXPR disabled "${disabled} + 1")
    else()
      math(EXPR tests "${tests} + 1")
      if(suite IN_LIST ONE_BY_ONE)
        add_one("${suite}.${test}" "${suite}.${test}" 100)
      endif()
    endif()
  endif()
endforeach()
foreach(wanted IN LISTS ONE_BY_ONE)
  if(NOT script MATCHES "\\[==\\[${program}/${wanted}\\.")
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no test suite ${wanted} to run test by test")
  endif()
endforeach()
if(WHOLE_PROGRAM)
  string(APPEND script "add_test([==[${WHOLE_PROGRAM}]==] \"${RUNNER}\" \"${TEST_EXECUTABLE}\")\n"
         "set_tests_properties([==[${WHOLE_PROGRAM}]==] PROPERTIES WORKING_DIRECTORY \"${TEST_WORKING_DIR}\" "
         "TIMEOUT ${TEST_TIMEOUT} LABELS gui COST 100)\n")
endif()
# The tally of tests the program holds, read by tools/test-tally.sh beside what the runs report.
string(PREPEND script "# ${tests} tests, ${disabled} disabled\n")
file(WRITE "${TEST_FILE}" "${script}")
