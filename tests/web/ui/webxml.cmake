brelvox_test(web_ui_webxml_test ${CMAKE_CURRENT_LIST_DIR}/webxml_records_test.cpp)
