brelvox_test(web_vars_test ${CMAKE_CURRENT_LIST_DIR}/vars_xml_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vars_paths_test.cpp
             ${CMAKE_CURRENT_LIST_DIR}/vars_attributes_test.cpp)
