# One library per source folder; sources are picked up by glob so that adding a
# file to a folder needs no edit here.
function(trevilon_folder_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# One GoogleTest executable per test folder, registered with CTest.
function(trevilon_folder_tests name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  # Tests start the program with the generated trevilon.dat.
  add_dependencies(${name} trevilon_data)
  target_compile_definitions(${name} PRIVATE
    TREVILON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TREVILON_BINARY_DIR="${PROJECT_BINARY_DIR}")
  include(GoogleTest)
  # Labels: `e2e` runs the built program, `unit` the rest (`guest`: tests/hardware).
  if(name STREQUAL test_e2e)
    set(_label e2e)
  else()
    set(_label unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${_label})
endfunction()
