lk_add_test(HttpCon_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/HttpCon_test.cpp)
# The log is found through HOME once per process: a private home of its own.
lk_add_test(HttpCon_log_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/HttpCon_log_test.cpp PRIVATE_HOME)
