# One library target per source folder; the folder's *.cpp files are its sources, so adding a class
# never needs a CMake edit. A folder with no sources yet is an INTERFACE target.
function(parcelo_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h")
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One GoogleTest executable per *_test.cpp file of a tests folder, registered with CTest.
# Tests run with Qt's offscreen platform so that nothing needs a display.
function(parcelo_tests dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  file(GLOB support CONFIGURE_DEPENDS "${dir}/support/*.cpp")
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    add_executable(${base} ${t} ${support})
    target_link_libraries(${base} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock parcelo_test_main)
    target_include_directories(${base} PRIVATE ${dir} ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${base} COMMAND ${base})
    set_tests_properties(${base} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PARCELO_SOURCE_DIR=${PROJECT_SOURCE_DIR};PARCELO_BINARY_DIR=${PROJECT_BINARY_DIR}"
      TIMEOUT 600)
  endforeach()
endfunction()
