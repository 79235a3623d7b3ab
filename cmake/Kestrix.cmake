# kyx_library(<target> [SHARED] DEPS <targets...> [EXTRA_DIRS <subfolders...>])
# Builds every .cpp of the calling folder (and of the listed subfolders) into one static library, or a shared one
# for the platform layers whose state the plug-in and the host program must share.
function(kyx_library target)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;EXTRA_DIRS;SYSTEM_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXTRA_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  if(NOT sources)
    # Headers only so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_SYSTEM_LIBS})
  else()
    if(ARG_SHARED)
      add_library(${target} SHARED ${sources})
      set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    else()
      add_library(${target} STATIC ${sources})
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_SYSTEM_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KYX_LIBRARIES ${target})
endfunction()

# kyx_test(<name> [GLOBAL_THREADS] [GUI] LIBS <targets...> [EXTRA_DIRS <subfolders...>] [ONE_BY_ONE <suites...>]
#          [LONG <suites...>] [THREADED <suite patterns...>])
# One test program per test folder: every .cpp of the calling folder (and of the listed subfolders).
# CTest runs each test suite of the program as one process (cmake/KestrixSuites.cmake), and each test of the
# ONE_BY_ONE suites as a process of its own.
# LONG suites are long end-to-end runs, labelled "long": the sanitizer stage of a machine with few cores leaves
# them to the normal stage (tools/test.sh). THREADED suites (regular expressions matched against whole suite names)
# test code that runs threads, labelled "threads": the thread-sanitizer stage builds the programs that hold some
# (the target kyx_threaded_tests) and runs them.
# GLOBAL_THREADS runs every test of the program with a global thread manager.
# GUI: the program opens windows; CTest runs it whole on an X server of its own (tools/with-xvfb.sh), labelled
# "gui", and its pictures land in KYX_SCREENSHOT_DIR (default <build>/screenshots).
function(kyx_test name)
  cmake_parse_arguments(ARG "GLOBAL_THREADS;GUI" "" "LIBS;EXTRA_DIRS;ONE_BY_ONE;LONG;THREADED" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS ARG_EXTRA_DIRS)
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND sources ${more})
  endforeach()
  if(NOT sources)
    return()
  endif()
  if(ARG_GLOBAL_THREADS)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/ThreadEnvironment.cpp)
  endif()
  if(ARG_GUI)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/GuiSanitizerOptions.cpp)
  endif()
  add_executable(${name} ${sources} ${PROJECT_SOURCE_DIR}/tests/SanitizerOptions.cpp
                         ${PROJECT_SOURCE_DIR}/tests/TestIsolation.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # The tests' own code is built at -O1 whatever the libraries under test are built at: its assertion macros
  # make large functions that take -O2 a third longer to compile, for no gain in what the tests check. Under the
  # address sanitizer at -O0: the optimiser would work through every check the instrumentation adds, which
  # doubles the test code's compile time, the larger part of that build; every check is made all the same, and
  # the code under test keeps its own level.
  set(test_level -O1)
  if(KYX_SANITIZE MATCHES "address")
    set(test_level -O0)
  endif()
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:${test_level}>)
  # A test program is started once per test, several thousand times a run, and a position-independent one has
  # the loader rewrite every address in its data at each start: under the address sanitizer, whose tables of
  # globals and source locations fill megabytes, that cost a fifth of the processor time of a short test.
  # Nothing loads a test program at another address, so it is linked at a fixed one (its objects stay as they
  # are compiled, position-independent code links into either).
  target_link_options(${name} PRIVATE -no-pie)
  set(whole "")
  if(ARG_GUI)
    target_compile_definitions(${name} PRIVATE KYX_DEFAULT_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
    set(whole -D WHOLE_PROGRAM=${name} -D RUNNER=${PROJECT_SOURCE_DIR}/tools/with-xvfb.sh)
  endif()
  # The program lists its tests once it is linked, and CTest reads the file that listing writes; until the program
  # is built, its one test says so.
  set(test_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  string(REPLACE ";" "," one_by_one "${ARG_ONE_BY_ONE}")
  string(REPLACE ";" "," long "${ARG_LONG}")
  string(REPLACE ";" "," threaded "${ARG_THREADED}")
  if(ARG_THREADED)
    set_property(GLOBAL APPEND PROPERTY KYX_THREADED_TESTS ${name})
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    BYPRODUCTS ${test_file}
    # The end-to-end runs take minutes under the sanitizers on a two-core machine.
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}> -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D TEST_FILE=${test_file} "-DONE_BY_ONE=${one_by_one}" "-DLONG=${long}" "-DTHREADED=${threaded}"
            -D TEST_TIMEOUT=900 ${whole}
            -P ${PROJECT_SOURCE_DIR}/cmake/KestrixSuites.cmake
    VERBATIM)
  # A change to the listing script relinks the programs, so that their test files follow it.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/KestrixSuites.cmake)
  file(WRITE ${include_file}
       "if(EXISTS \"${test_file}\")\n  include(\"${test_file}\")\nelse()\n"
       "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kyx_bench(<name> LIBS <targets...>)
function(kyx_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(bench_${name} ${sources})
  # File by file: what a benchmark times must not depend on which files share a batch.
  set_target_properties(bench_${name} PROPERTIES UNITY_BUILD OFF)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kyx_all_but_bench(<target>)
# A target that builds everything the default build does except the benchmarks: what the tests run (programs,
# libraries, companions, copies beside the programs). The test command builds it, since no benchmark runs there.
# Called last by the top-level file, so that it sees every target of every folder.
function(kyx_all_but_bench target)
  add_custom_target(${target})
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    if(folder MATCHES "^${PROJECT_SOURCE_DIR}/bench(/|$)")
      continue()
    endif()
    get_property(excluded DIRECTORY ${folder} PROPERTY EXCLUDE_FROM_ALL)
    if(excluded)
      continue()
    endif()
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(candidate IN LISTS targets)
      get_target_property(type ${candidate} TYPE)
      get_target_property(excluded ${candidate} EXCLUDE_FROM_ALL)
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT excluded AND NOT candidate STREQUAL target)
        add_dependencies(${target} ${candidate})
      endif()
    endforeach()
  endwhile()
endfunction()

# kyx_threaded_tests(<target>)
# A target that builds the test programs holding THREADED suites (see kyx_test), for the thread-sanitizer stage.
# Called by the top-level file once every test folder is read.
function(kyx_threaded_tests target)
  get_property(programs GLOBAL PROPERTY KYX_THREADED_TESTS)
  add_custom_target(${target})
  if(programs)
    add_dependencies(${target} ${programs})
  endif()
endfunction()
