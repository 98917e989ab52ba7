brelvox_test(web_vars_test ${CMAKE_CURRENT_LIST_DIR}/vars_xml_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vars_paths_test.cpp
             ${CMAKE_CURRENT_LIST_DIR}/vars_attributes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/vars_merge_test.cpp)
brelvox_test(web_varsmuxer_test ${CMAKE_CURRENT_LIST_DIR}/varsmuxer_test.cpp)

# The plugin host's calls, from C, against the shared library.
add_executable(web_varsmuxer_c_program ${CMAKE_CURRENT_LIST_DIR}/varsmuxer_c_test.c)
target_include_directories(web_varsmuxer_c_program PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(web_varsmuxer_c_program PRIVATE brelvoxcore)
add_test(NAME Web.VarsMuxer.CProgram
         COMMAND web_varsmuxer_c_program ${CMAKE_BINARY_DIR}/instance/process.xml)
