lk_add_test(ShellExtAPI_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ShellExtAPI_test.cpp PRIVATE_HOME LABELS threads)
