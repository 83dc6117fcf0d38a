# Helpers shared by every folder's CMakeLists.

# The FileVersion note: an ELF note compiled into each program and shared
# library (a note inside a static library would be dropped by the linker).
configure_file(${CMAKE_SOURCE_DIR}/cmake/fileversion_note.cc.in
               ${CMAKE_BINARY_DIR}/generated/fileversion_note.cc @ONLY)
add_library(vek_fileversion_note OBJECT ${CMAKE_BINARY_DIR}/generated/fileversion_note.cc)

# vek_program(name SOURCES... LIBS...) : a program of the product folder.
function(vek_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} $<TARGET_OBJECTS:vek_fileversion_note>)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION .)
endfunction()

# vek_shared_library(name SOURCES... LIBS...) : a shared library of the product folder.
function(vek_shared_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES} $<TARGET_OBJECTS:vek_fileversion_note>)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  install(TARGETS ${name} LIBRARY DESTINATION . RUNTIME DESTINATION .)
endfunction()

# vek_tests(name SOURCES... LIBS...) : one GoogleTest binary registered with ctest.
function(vek_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE VEK_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                             VEK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES ENVIRONMENT "${A_ENV}" TIMEOUT 300)
endfunction()

# vek_fuzz(name SOURCES... LIBS... CORPUS folder RUNS n) : a fuzz target run
# for a bounded number of inputs with the tests. Built by clang it is a
# libFuzzer target; otherwise a random-mutation driver (testing/fuzz_driver.cc)
# runs it. Either way the SOURCES (the target and the readers it tries) are
# compiled into it with the address and undefined-behaviour checks; LIBS
# provide the rest unchecked.
function(vek_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testing/fuzz_driver.cc)
    set(flags -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  add_test(NAME ${name} COMMAND ${name} -runs=${A_RUNS} -seed=1 ${A_CORPUS}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()
