lk_add_test(ShellExtCache_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ShellExtCache_test.cpp PRIVATE_HOME)
lk_add_test(LKDaemon_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LKDaemon_test.cpp PRIVATE_HOME LABELS threads)
lk_add_test(LKFetcher_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LKFetcher_test.cpp PRIVATE_HOME LABELS threads)
lk_add_test(LKObserver_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LKObserver_test.cpp PRIVATE_HOME LABELS threads)
