# The folder benchmark's stand-ins, built for the benchmark (bench/) and for
# the instruction check of the test suite (tests/, e2e.instructions),
# whichever comes first: the fast stand-in client and an emblem provider
# that does nothing (the "empty" mode: what any emblem extension costs
# Nautilus before its own work) or attaches one emblem to every file
# ("emblem" mode: what the emblems cost it). Needs lktest_support.
add_executable(lk_fast_client "${CMAKE_CURRENT_LIST_DIR}/fast_client.cpp")
target_link_libraries(lk_fast_client PRIVATE lktest_support)

add_library(lk_empty_provider MODULE "${CMAKE_CURRENT_LIST_DIR}/empty_provider.c")
target_link_libraries(lk_empty_provider PRIVATE PkgConfig::NAUTILUS)
# Nautilus finds a module by its three entry points: the project's hidden
# default would leave it unloadable.
set_target_properties(lk_empty_provider PROPERTIES C_VISIBILITY_PRESET default)
