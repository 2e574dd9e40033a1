lk_add_test(linuxUtils_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/linuxUtils_test.cpp)
