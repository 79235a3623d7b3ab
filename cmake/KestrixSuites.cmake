# Run as a script after a test program links (see kyx_test): lists the program's tests and writes the CTest file
# that runs them, one process per test suite. A suite's tests then share the process start (half a second under
# the address sanitizer, several thousand times a run) and whatever the suite sets up once for all of them (a
# simulation whose frames several tests read). The suites named in ONE_BY_ONE are long end-to-end runs that share
# nothing: each of their tests is a process of its own, started first, so that no single process holds the run's
# end.
#
# Labels: the suites named in LONG are labelled "long" (end-to-end runs that a sanitizer stage on a small machine
# leaves to the normal stage), and those whose names match a regular expression of THREADED "threads" (the
# thread-sanitizer stage runs them).
#
# A program that opens windows runs whole, on an X server of its own: WHOLE_PROGRAM names its one CTest test and
# RUNNER the command that starts it; it is labelled "gui", and "threads" when any of its suites matches THREADED.
#
# Variables: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_FILE (written), ONE_BY_ONE, LONG and THREADED
# (comma-separated), TEST_TIMEOUT, WHOLE_PROGRAM and RUNNER (optional).
cmake_policy(VERSION 3.25)
foreach(list ONE_BY_ONE LONG THREADED)
  string(REPLACE "," ";" ${list} "${${list}}")
endforeach()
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
# "# holds <count> <CTest name>" a line: how many tests each CTest test runs, so that a run that leaves some out
# by label or name still checks that every test it started passed (tools/test-tally.sh).
set(counts "")
set(suite "")
set(suite_tests 0)
set(suite_labels "")
set(whole_labels gui)
set(threaded_found "")
set(tests 0)
set(disabled 0)
# Named after the program as well, since two programs may hold suites of one name: "sim_flip/FlipDamBreak".
get_filename_component(program "${TEST_EXECUTABLE}" NAME)
string(REGEX REPLACE "^test_" "" program "${program}")
macro(add_one suffix filter cost count)
  set(name "${program}/${suffix}")
  set(properties "WORKING_DIRECTORY \"${TEST_WORKING_DIR}\" TIMEOUT ${TEST_TIMEOUT} COST ${cost}")
  if(suite_labels)
    string(APPEND properties " LABELS \"${suite_labels}\"")
  endif()
  string(APPEND script "add_test([==[${name}]==] \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
  string(APPEND counts "# holds ${count} ${name}\n")
endmacro()
# A suite of shared processes is written once its tests are counted.
macro(end_suite)
  if(suite AND NOT WHOLE_PROGRAM AND NOT suite IN_LIST ONE_BY_ONE)
    add_one("${suite}" "${suite}.*" 0 ${suite_tests})
  endif()
endmacro()
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite/0.  # TypeParam = int"; a test is indented: "  Name" or "  Name/0  # GetParam() = 1"
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    end_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(suite_tests 0)
    set(suite_labels "")
    if(suite IN_LIST LONG)
      list(APPEND suite_labels long)
    endif()
    foreach(pattern IN LISTS THREADED)
      if(suite MATCHES "^(${pattern})$")
        list(APPEND suite_labels threads)
        list(APPEND whole_labels threads)
        list(APPEND threaded_found "${pattern}")
        break()
      endif()
    endforeach()
  elseif(line MATCHES "^  ([^ ]+)$")
    set(test "${CMAKE_MATCH_1}")
    if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
      math(EXPR disabled "${disabled} + 1")
    else()
      math(EXPR tests "${tests} + 1")
      math(EXPR suite_tests "${suite_tests} + 1")
      if(suite IN_LIST ONE_BY_ONE AND NOT WHOLE_PROGRAM)
        add_one("${suite}.${test}" "${suite}.${test}" 100 1)
      endif()
    endif()
  endif()
endforeach()
end_suite()
foreach(wanted IN LISTS ONE_BY_ONE LONG)
  if(NOT script MATCHES "\\[==\\[${program}/${wanted}(\\.|\\]==\\])")
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no test suite ${wanted} to run test by test or label long")
  endif()
endforeach()
# A renamed suite must not leave the thread-sanitizer stage unnoticed.
foreach(pattern IN LISTS THREADED)
  if(NOT pattern IN_LIST threaded_found)
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no test suite matching ${pattern} to label threads")
  endif()
endforeach()
if(WHOLE_PROGRAM)
  list(REMOVE_DUPLICATES whole_labels)
  string(APPEND script "add_test([==[${WHOLE_PROGRAM}]==] \"${RUNNER}\" \"${TEST_EXECUTABLE}\")\n"
         "set_tests_properties([==[${WHOLE_PROGRAM}]==] PROPERTIES WORKING_DIRECTORY \"${TEST_WORKING_DIR}\" "
         "TIMEOUT ${TEST_TIMEOUT} LABELS \"${whole_labels}\" COST 100)\n")
  string(APPEND counts "# holds ${tests} ${WHOLE_PROGRAM}\n")
endif()
# The tally of tests the program holds, read by tools/test-tally.sh beside what the runs report.
string(PREPEND script "# ${tests} tests, ${disabled} disabled\n")
file(WRITE "${TEST_FILE}" "${script}${counts}")
