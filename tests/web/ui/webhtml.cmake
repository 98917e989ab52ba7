brelvox_test(web_ui_webhtml_test ${CMAKE_CURRENT_LIST_DIR}/webhtml_pieces_test.cpp)
