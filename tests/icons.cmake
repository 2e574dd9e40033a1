# The emblem images: rendered and compared with their listed colours, and
# installed into a staged icon theme.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME icons.render
           COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/icons_check.py" render
                   "${PROJECT_SOURCE_DIR}/icons/emblems")
  add_test(NAME icons.install
           COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/icons_check.py" install
                   "${PROJECT_SOURCE_DIR}/icons/emblems" "${PROJECT_BINARY_DIR}" "${LK_ICON_DIR}"
                   --cmake "${CMAKE_COMMAND}")
  set_tests_properties(icons.render icons.install PROPERTIES
                       SKIP_RETURN_CODE 77 LABELS icons TIMEOUT 120)
else()
  message(STATUS "No Python 3: the emblem checks are not registered")
endif()
