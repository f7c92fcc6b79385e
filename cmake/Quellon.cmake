# Project-wide compile settings and small helpers for declaring targets.

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                    -Wold-style-cast -Wcast-align -Woverloaded-virtual
                    -Wnull-dereference -Wimplicit-fallthrough)
if(QUELLON_WERROR)
  add_compile_options(-Werror)
endif()

if(QUELLON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The folder of the project's sources is the include root: code includes
# "platform/plist/Value.hpp", "shared/HelperToolProtocol.hpp" and so on.
set(QUELLON_SOURCE_ROOT ${PROJECT_SOURCE_DIR})
set(QUELLON_BINARY_ROOT ${PROJECT_BINARY_DIR})

# quellon_library(<name> SOURCES ... [DEPS ...] [PKG ...])
# A static library whose headers are reached from the project root.
function(quellon_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${QUELLON_SOURCE_ROOT} ${QUELLON_BINARY_ROOT}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# quellon_test(<name> LABEL unit|system|ui SOURCES ... DEPS ...)
# A GoogleTest executable whose cases are discovered when ctest runs, each
# carrying the label so that `ctest -L unit` runs the unprivileged ones alone.
function(quellon_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "quellon_test(${name}) needs a LABEL")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${QUELLON_SOURCE_ROOT} ${QUELLON_BINARY_ROOT}/generated)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    TEST_PREFIX "${ARG_LABEL}.")
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt,
# in alphabetical order, so that a new module only needs its own folder.
# Order of definition does not matter for linking in CMake.
function(quellon_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quellon_ui_test(<name> SOURCES ... DEPS ...)
# An interface test (label ui): GoogleTest run inside a QApplication on Qt's
# offscreen platform, with the Qt main-loop driver installed (tests/ui_support).
function(quellon_ui_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${QUELLON_SOURCE_ROOT} ${QUELLON_BINARY_ROOT}/generated)
  target_link_libraries(${name} PRIVATE ui_test_main ui_test_support ${ARG_DEPS}
                        GTest::gtest GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ui TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen
    TEST_PREFIX "ui.")
endfunction()
