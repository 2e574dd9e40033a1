# Fault injection: the client dying and coming back, stalling, and answering
# with broken replies. Each file is a process of its own with a private home.
foreach(unit restart stall reply)
  lk_add_test(fault_${unit}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fault_${unit}_test.cpp
              PRIVATE_HOME LABELS faults threads)
endforeach()
