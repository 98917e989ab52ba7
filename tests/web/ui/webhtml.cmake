brelvox_test(web_ui_webhtml_test ${CMAKE_CURRENT_LIST_DIR}/webhtml_pieces_test.cpp)
find_program(NODE_PROGRAM node REQUIRED)
brelvox_test(web_ui_webhtml_script_test ${CMAKE_CURRENT_LIST_DIR}/webhtml_script_test.cpp)
target_compile_definitions(web_ui_webhtml_script_test PRIVATE BRELVOX_NODE="${NODE_PROGRAM}")
