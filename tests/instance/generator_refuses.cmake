# Runs the process description generator on the template with one text
# replaced and expects it to fail with the given message.
#   cmake -DGENERATOR=... -DTEMPLATE=... -DWORK=... -DFROM=... -DTO=... -DMESSAGE=... -P generator_refuses.cmake
file(READ ${TEMPLATE} text)
string(FIND "${text}" "${FROM}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the template holds no '${FROM}'")
endif()
string(REPLACE "${FROM}" "${TO}" text "${text}")
file(WRITE ${WORK}/template.xml "${text}")
execute_process(COMMAND ${GENERATOR} ${WORK}/template.xml ${WORK}/process.xml ${WORK}/process.cpp
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(result EQUAL 0)
  message(FATAL_ERROR "the generator accepted the changed template")
endif()
string(FIND "${errors}" "${MESSAGE}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "expected '${MESSAGE}', got: ${errors}")
endif()
