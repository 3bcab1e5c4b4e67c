# Shared build settings: one place sets the language level, the warnings and
# the sanitizer flags for every library, test, benchmark and fuzzer.

# -Wsign-conversion stays off (clang's -Wconversion would turn it on).
set(PG_WARNINGS -Wall -Wextra -Wshadow -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual -Wconversion
    -Wno-sign-conversion)
if(PG_WERROR)
  list(APPEND PG_WARNINGS -Werror)
endif()
# PG_SANITIZE: OFF, ON (AddressSanitizer + UndefinedBehaviorSanitizer) or
# thread (ThreadSanitizer).
set(PG_SANITIZER_FLAGS)
if(PG_SANITIZE STREQUAL "thread")
  set(PG_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(PG_SANITIZE)
  set(PG_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()
if(PG_BUILD_FUZZERS)
  # Fuzz builds instrument every library for coverage and lower the size cap
  # (see PG_FUZZING in base/limits.cpp).
  list(APPEND PG_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
       -fno-sanitize-recover=undefined)
  add_compile_definitions(PG_FUZZING=1)
endif()

function(pg_apply_settings target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE ${PG_WARNINGS} ${PG_SANITIZER_FLAGS})
  target_link_options(${target} PUBLIC ${PG_SANITIZER_FLAGS})
endfunction()

# pg_add_library(NAME [RECURSE] DEPS dep...): a static library of every .cpp
# in the calling folder (RECURSE: and in its subfolders).
function(pg_add_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  pg_apply_settings(${name})
endfunction()

# pg_add_test(NAME SOURCES src... DEPS dep... [TIMEOUT seconds] [LABELS l...]):
# a GoogleTest executable registered with CTest, one CTest entry per test
# case, each with the given labels. Its main (tests/support/test_main.cpp)
# installs the image operations' hooks when the test links them, as the
# programs do at start-up. Test cases of threaded code get the CTest label
# "threads" (run by the ThreadSanitizer stage of CI, ctest -L threads): every
# case of a binary given LABELS threads, and any case with "Thread" or
# "Parallel" in its suite or case name (cmake/PgTestLabels.cmake).
function(pg_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest Threads::Threads)
  foreach(dep pg_ops pg_io pg_app)
    if(dep IN_LIST ARG_DEPS)
      target_compile_definitions(${name} PRIVATE PG_TEST_REGISTER_OPS=1)
    endif()
  endforeach()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    PG_TESTDATA_DIR="${PG_TESTDATA_DIR}" PG_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  pg_apply_settings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# pg_add_bench(NAME SOURCES src... DEPS dep...): a Google Benchmark executable.
function(pg_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE
    PG_TESTDATA_DIR="${PG_TESTDATA_DIR}" PG_BENCHDATA_DIR="${PG_BENCHDATA_DIR}")
  pg_apply_settings(${name})
endfunction()

# pg_add_fuzzer(NAME SOURCE src... DEPS dep...): with PG_BUILD_FUZZERS a libFuzzer
# binary fuzz_NAME; otherwise a replay binary run by CTest over
# fuzz/corpus/NAME and every file under fuzz/crashers/NAME.
function(pg_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCE;DEPS" ${ARGN})
  set(target fuzz_${name})
  if(PG_BUILD_FUZZERS)
    add_executable(${target} ${ARG_SOURCE})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${target} ${ARG_SOURCE} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  pg_apply_settings(${target})
  if(NOT PG_BUILD_FUZZERS AND PG_BUILD_TESTS)
    add_test(NAME fuzz_replay_${name}
             COMMAND ${target} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name} ${CMAKE_SOURCE_DIR}/fuzz/crashers/${name})
    # A sanitizer report ends the replay with a failure, with the stack that
    # led to it (UBSan's checks are not recoverable in these builds either).
    set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 300 ENVIRONMENT
                         UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
  endif()
endfunction()
