# End-to-end tests in the real file manager under Xvfb. They need root (for a
# private mount namespace) and skip with code 77 where that is impossible.
# They wait on what the screen shows, so they run one at a time
# (RESOURCE_LOCK) rather than compete with each other for the CPU.
find_program(LK_PYTHON3 NAMES python3 REQUIRED)
function(lk_add_e2e name script)
  add_test(NAME e2e.${name}
           COMMAND ${LK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${script}
                   $<TARGET_FILE:larkspire-nautilus> ${ARGN})
  set_tests_properties(e2e.${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS e2e TIMEOUT 120
                       RESOURCE_LOCK lk_e2e_screen)
endfunction()

lk_add_e2e(module_loads test_module_loads.py)
lk_add_e2e(emblems test_emblems.py)
lk_add_e2e(push test_push.py)
lk_add_e2e(context_menu test_context_menu.py)
lk_add_e2e(client_lifecycle test_client_lifecycle.py)
lk_add_e2e(names test_names.py)
