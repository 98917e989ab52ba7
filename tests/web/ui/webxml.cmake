brelvox_test(web_ui_webxml_test ${CMAKE_CURRENT_LIST_DIR}/webxml_records_test.cpp)
brelvox_test(web_ui_webxml_build_test ${CMAKE_CURRENT_LIST_DIR}/webxml_build_test.cpp
             ${CMAKE_CURRENT_LIST_DIR}/webxml_builtin_test.cpp)
target_compile_definitions(web_ui_webxml_build_test PRIVATE WEBXML_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures"
                           BRELVOX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
