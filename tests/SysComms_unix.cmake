lk_add_test(SysComms_unix_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/SysComms_unix_test.cpp)
