lk_add_test(ShellExtLog_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ShellExtLog_test.cpp PRIVATE_HOME)
