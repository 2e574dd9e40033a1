lk_add_test(ShellExtUtils_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ShellExtUtils_test.cpp)
