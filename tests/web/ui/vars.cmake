brelvox_test(web_vars_test ${CMAKE_CURRENT_LIST_DIR}/vars_xml_test.cpp)
