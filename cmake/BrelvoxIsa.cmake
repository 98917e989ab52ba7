# The processing code is compiled once per instruction-set build, each into a
# namespace of its own (brelvox::isa_<name>), and chosen at run time.
#
# Each build's objects are merged with `ld -r`, and every defined symbol that is
# not in the build's own namespace is made local. Inline functions and template
# instances that several builds share (std::vector<float>, Eigen, ...) then stay
# private to each build instead of being merged by the linker, which would hand
# one build another's instructions. tools/check_isa_objects.sh verifies the result.

set(BRELVOX_ALL_ISAS sse2 sse42 avx avx2 avx512)
# A test configuration may compile only some of the builds (the sanitizer
# builds do, to keep their compile short). The baseline is always among them;
# the run-time choice then takes the richest compiled build the CPU runs.
set(BRELVOX_ISAS "${BRELVOX_ALL_ISAS}" CACHE STRING "The processing builds compiled: sse2 and any of sse42 avx avx2 avx512")
set(BRELVOX_ISA_MASK 0)
foreach(isa ${BRELVOX_ISAS})
  list(FIND BRELVOX_ALL_ISAS ${isa} bit)
  if(bit LESS 0)
    message(FATAL_ERROR "BRELVOX_ISAS: ${isa} names no build (${BRELVOX_ALL_ISAS})")
  endif()
  math(EXPR BRELVOX_ISA_MASK "${BRELVOX_ISA_MASK} | (1 << ${bit})")
endforeach()
if(NOT "sse2" IN_LIST BRELVOX_ISAS)
  message(FATAL_ERROR "BRELVOX_ISAS must hold sse2, the baseline")
endif()
add_compile_definitions(BRELVOX_ISA_MASK=${BRELVOX_ISA_MASK})
set(BRELVOX_ISA_FLAGS_sse2 -msse2)
set(BRELVOX_ISA_FLAGS_sse42 -msse4.2)
set(BRELVOX_ISA_FLAGS_avx -mavx)
set(BRELVOX_ISA_FLAGS_avx2 -mavx2 -mfma)
set(BRELVOX_ISA_FLAGS_avx512 -mavx512f -mavx2 -mfma)

# Sources of the library proper (baseline flags).
function(brelvox_base_sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY BRELVOX_BASE_SOURCES ${abs})
  endforeach()
endfunction()

# Sources compiled once per build.
function(brelvox_isa_sources)
  foreach(src ${ARGN})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY BRELVOX_ISA_SOURCES ${abs})
  endforeach()
endfunction()

function(brelvox_link_libraries)
  set_property(GLOBAL APPEND PROPERTY BRELVOX_LINK_LIBS ${ARGN})
endfunction()

function(brelvox_include_directories)
  set_property(GLOBAL APPEND PROPERTY BRELVOX_INCLUDE_DIRS ${ARGN})
endfunction()

# Creates brelvoxcore (shared, only the C interface exported) and
# brelvoxcore_internal (static, same objects, for unit tests).
function(brelvox_finalize_library)
  get_property(base_sources GLOBAL PROPERTY BRELVOX_BASE_SOURCES)
  get_property(isa_sources GLOBAL PROPERTY BRELVOX_ISA_SOURCES)
  get_property(link_libs GLOBAL PROPERTY BRELVOX_LINK_LIBS)
  get_property(include_dirs GLOBAL PROPERTY BRELVOX_INCLUDE_DIRS)

  set(isa_objects)
  set(check_args)
  foreach(isa ${BRELVOX_ISAS})
    list(FIND BRELVOX_ALL_ISAS ${isa} index)
    set(objlib brelvox_isa_${isa})
    add_library(${objlib} OBJECT ${isa_sources})
    target_include_directories(${objlib} PRIVATE ${PROJECT_SOURCE_DIR} ${include_dirs})
    target_compile_options(${objlib} PRIVATE ${BRELVOX_ISA_FLAGS_${isa}} $<$<CONFIG:Release,RelWithDebInfo>:-O3>)
    # Eigen's own packet code (reductions, transcendental functions, fused
    # multiply-add) differs between instruction sets; the compiler vectorises
    # the scalar code instead, identically in every build.
    target_compile_definitions(${objlib} PRIVATE BRELVOX_ISA_NS=isa_${isa} BRELVOX_ISA_INDEX=${index} EIGEN_DONT_VECTORIZE)
    target_link_libraries(${objlib} PRIVATE ${link_libs})

    string(LENGTH "isa_${isa}" nslen)
    set(merged ${CMAKE_BINARY_DIR}/isa/${isa}_merged.o)
    set(localized ${CMAKE_BINARY_DIR}/isa/${isa}.o)
    add_custom_command(
      OUTPUT ${merged} ${localized}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/isa
      COMMAND ${CMAKE_LINKER} -r -o ${merged} "$<TARGET_OBJECTS:${objlib}>"
      COMMAND ${CMAKE_OBJCOPY} --wildcard "--keep-global-symbol=*7brelvox${nslen}isa_${isa}*"
              --remove-section=.group ${merged} ${localized}
      DEPENDS ${objlib} "$<TARGET_OBJECTS:${objlib}>"
      COMMAND_EXPAND_LISTS VERBATIM
      COMMENT "Merging the ${isa} build")
    set_source_files_properties(${localized} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    list(APPEND isa_objects ${localized})
    list(APPEND check_args ${isa} ${merged} ${localized})
  endforeach()

  if(BRELVOX_SANITIZE)
    set(allow_ctors 1)
  else()
    set(allow_ctors 0)
  endif()
  set(stamp ${CMAKE_BINARY_DIR}/isa/check.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/check_isa_objects.sh ${allow_ctors} ${check_args}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${isa_objects} ${PROJECT_SOURCE_DIR}/tools/check_isa_objects.sh
    VERBATIM
    COMMENT "Checking that the processing builds share no symbols")
  add_custom_target(brelvox_isa_check DEPENDS ${stamp})

  add_library(brelvox_base OBJECT ${base_sources})
  target_include_directories(brelvox_base PUBLIC ${PROJECT_SOURCE_DIR} ${include_dirs})
  target_link_libraries(brelvox_base PUBLIC ${link_libs} Threads::Threads)

  add_library(brelvoxcore SHARED $<TARGET_OBJECTS:brelvox_base> ${isa_objects})
  target_include_directories(brelvoxcore INTERFACE ${PROJECT_SOURCE_DIR}/capi)
  target_link_libraries(brelvoxcore PRIVATE ${link_libs} Threads::Threads)
  target_link_options(brelvoxcore PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/capi/exports.map)
  set_target_properties(brelvoxcore PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/capi/exports.map)
  if(NOT BRELVOX_FUZZ)
    add_dependencies(brelvoxcore brelvox_isa_check)
  endif()

  # The sanitizer builds link it shared: each of their test programs would
  # otherwise carry a few hundred megabytes of instrumented library.
  if(BRELVOX_SANITIZE)
    add_library(brelvoxcore_internal SHARED $<TARGET_OBJECTS:brelvox_base> ${isa_objects})
    # A directory of its own: the library looks for plugins beside itself.
    set_target_properties(brelvoxcore_internal PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/internal)
  else()
    add_library(brelvoxcore_internal STATIC $<TARGET_OBJECTS:brelvox_base> ${isa_objects})
  endif()
  target_include_directories(brelvoxcore_internal PUBLIC ${PROJECT_SOURCE_DIR} ${include_dirs})
  target_link_libraries(brelvoxcore_internal PUBLIC ${link_libs} Threads::Threads)
  # Objects that only register themselves at load are pulled in by name, as
  # nothing below them refers to them.
  target_link_options(brelvoxcore_internal INTERFACE "LINKER:--undefined=brelvox_description_merge_registered")
  # The fuzz build compiles the processing builds unoptimised, which keeps
  # inline constants as data; it never runs them, so it skips the check.
  if(NOT BRELVOX_FUZZ)
    add_dependencies(brelvoxcore_internal brelvox_isa_check)
  endif()
endfunction()
