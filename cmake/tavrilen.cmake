# One static library per folder; its tests (*_test.cpp and testing/*.cpp) form one GoogleTest
# executable registered with CTest. Files of testing/ that a fixtures library of the folder
# already compiles are named in TEST_EXCLUDE, and the tests link that library instead.
#
#   tavrilen_module(tavrilen_engine LINKS tavrilen_platform ... TEST_LINKS ... TEST_EXCLUDE ...)
function(tavrilen_module target)
  cmake_parse_arguments(M "" "" "LINKS;TEST_LINKS;EXCLUDE;TEST_EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
                                    ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  foreach(ex IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  foreach(ex IN LISTS M_TEST_EXCLUDE)
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()

  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${M_LINKS} Threads::Threads)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${M_LINKS} Threads::Threads)
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    # Test code drives the code under test, which keeps the build type's optimisation; -O1
    # compiles the heavy test macros in a fraction of the time.
    target_compile_options(${target}_test PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
    target_link_libraries(${target}_test PRIVATE ${target} ${M_TEST_LINKS}
                          GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}_test DISCOVERY_TIMEOUT 120
                         PROPERTIES ENVIRONMENT "TAVRILEN_TEST=1")
  endif()
endfunction()
