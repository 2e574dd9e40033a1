lk_add_test(ShellExtCache_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ShellExtCache_test.cpp PRIVATE_HOME)
