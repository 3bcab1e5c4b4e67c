# Read by CTest after the discovered cases of test_app are defined.
if(test_app_TESTS)
  set_tests_properties(${test_app_TESTS} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
endif()
