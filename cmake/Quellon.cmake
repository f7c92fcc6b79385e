# Project-wide compile settings and small helpers for declaring targets.

# The project's warnings sit on one interface target, quellon_warnings, that
# every target of the project links (quellon_apply_warnings at the end of the
# top-level CMakeLists.txt), so that code from outside the project (a test
# framework's headers seen as system headers, third-party sources) is never
# built with them. QUELLON_WERROR turns them into errors; unless set, it is on
# for the Debug build, which CI builds and which must stay warning-free.
add_library(quellon_warnings INTERFACE)
target_compile_options(quellon_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<BOOL:${QUELLON_WERROR}>:-Werror>)

if(QUELLON_SANITIZE AND QUELLON_TSAN)
  message(FATAL_ERROR "QUELLON_SANITIZE and QUELLON_TSAN cannot be combined: "
                      "ThreadSanitizer does not run beside AddressSanitizer")
endif()
if(QUELLON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUELLON_TSAN)
  # -O1 keeps the instrumented tests fast enough to run them all in CI.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()

# The folder of the project's sources is the include root: code includes
# "platform/plist/Value.hpp", "shared/HelperToolProtocol.hpp" and so on.
set(QUELLON_SOURCE_ROOT ${PROJECT_SOURCE_DIR})
set(QUELLON_BINARY_ROOT ${PROJECT_BINARY_DIR})

# Where diskutil is installed: the program an ExFAT erase asks the helper to
# run (app/helperclient) and one the helper's configuration allows
# (packaging/helper). Defined here once, so both always name the same path.
include(GNUInstallDirs)
set(QUELLON_DISKUTIL_PATH "${CMAKE_INSTALL_FULL_SBINDIR}/diskutil" CACHE STRING
    "Where the diskutil tool is installed (a program the helper may run)")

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

# Links quellon_warnings into every target that compiles the project's own
# sources, in this folder and every folder below it. Called once, after all
# targets exist, so that a new target cannot be left without the warnings.
function(quellon_apply_warnings)
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_link_libraries(${target} PRIVATE quellon_warnings)
      endif()
    endforeach()
    get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${children})
  endwhile()
endfunction()

# quellon_ui_test(<name> SOURCES ... DEPS ...)
# An interface test (label ui): GoogleTest run inside a QApplication on Qt's
# offscreen platform, with the Qt main-loop driver installed (tests/ui_support).
function(quellon_ui_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL ui)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${QUELLON_SOURCE_ROOT} ${QUELLON_BINARY_ROOT}/generated)
  target_link_libraries(${name} PRIVATE ui_test_main ui_test_support ${ARG_DEPS}
                        GTest::gtest GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT QT_QPA_PLATFORM=offscreen
    TEST_PREFIX "${ARG_LABEL}.")
endfunction()
