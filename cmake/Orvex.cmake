# Helpers shared by every folder: one library per source folder, one test program per test folder.
# Sources are globbed so that adding a file to a folder needs no edit of a CMake file.

function(orvex_warnings target)
  # -Wrestrict is off: g++ 12 reports false overlaps inside std::string at -O3 (GCC bug 105651).
  # At -O3 (the release build) g++ 12 also reports false overreads and overflows inside std::vector
  # once its code is inlined deep enough; the other builds keep those warnings.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-restrict
                         "$<$<CONFIG:Release>:-Wno-stringop-overflow;-Wno-stringop-overread>")
endfunction()

# orvex_library(<name> DEPS <targets...>): a static library of every .cpp below the current folder.
function(orvex_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    if(NOT ORVEX_UNITY_LIBRARIES)
      set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    orvex_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# orvex_test(<name> [RECURSE] DEPS <targets...>): one GoogleTest program of every .cpp in the current
# folder (and below it with RECURSE, for a test folder split by concern), plus the shared fixtures
# of tests/support.
function(orvex_test name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} orvex_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  orvex_warnings(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
