lk_add_test(nautilus_plugin_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nautilus_plugin_test.cpp PRIVATE_HOME)
add_test(NAME module.exports
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh $<TARGET_FILE:larkspire-nautilus>)
lk_add_test(nautilus_plugin_menu_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nautilus_plugin_menu_test.cpp PRIVATE_HOME)
lk_add_test(nautilus_plugin_emblem_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nautilus_plugin_emblem_test.cpp PRIVATE_HOME LABELS threads)
