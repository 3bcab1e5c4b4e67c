# Read by CTest after the discovered test cases are defined (see pg_add_test):
# cases of threaded code, named with "Thread" or "Parallel", get the label
# "threads". Each discovered binary leaves its case names in <binary>_TESTS.
get_cmake_property(_pg_vars VARIABLES)
foreach(_pg_var IN LISTS _pg_vars)
  if(_pg_var MATCHES "_TESTS$")
    foreach(_pg_test IN LISTS ${_pg_var})
      if(_pg_test MATCHES "Thread|Parallel")
        set_tests_properties(${_pg_test} PROPERTIES LABELS threads)
      endif()
    endforeach()
  endif()
endforeach()
