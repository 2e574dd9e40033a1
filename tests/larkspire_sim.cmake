# The client stand-in's own tests: Python unittest files that start
# tools/larkspire-sim/larkspire-sim on sockets in temporary directories.
set(LK_SIM_TEST_DIR "${PROJECT_SOURCE_DIR}/tools/larkspire-sim/tests")
foreach(unit overlay menu stream misbehave lifecycle)
  add_test(NAME larkspire_sim.${unit} COMMAND python3 "${LK_SIM_TEST_DIR}/test_${unit}.py")
  set_tests_properties(larkspire_sim.${unit} PROPERTIES
      ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" LABELS "larkspire_sim" TIMEOUT 60)
endforeach()
