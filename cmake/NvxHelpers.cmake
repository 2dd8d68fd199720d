# Adds every direct sub-folder of DIR that holds a CMakeLists.txt.
function(nvx_add_subdirectories dir)
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# nvx_platform_library(NAME SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A platform component: target platform_<name>, alias platform::<name>,
# headers included as "platform/<name>/Foo.h" from the repository root.
function(nvx_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(platform_${name} SHARED ${ARG_SOURCES})
  add_library(platform::${name} ALIAS platform_${name})
  target_include_directories(platform_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(platform_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_property(GLOBAL APPEND PROPERTY NVX_PLATFORM_TARGETS platform::${name})
endfunction()

# Every platform::<name> target made so far (the app links them all).
function(nvx_platform_targets out)
  get_property(targets GLOBAL PROPERTY NVX_PLATFORM_TARGETS)
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# nvx_add_test(NAME SOURCES ... LIBS ...): one GoogleTest executable whose
# tests CTest runs one process each (so singletons never leak between tests).
function(nvx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE nvx_testmain ${ARG_LIBS})
  # One variable per property: gtest_discover_tests splits a list value, so
  # "A=1;B=2" would lose B.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                  ENVIRONMENT_MODIFICATION "NVX_SOURCE_DIR=set:${PROJECT_SOURCE_DIR}"
                       DISCOVERY_TIMEOUT 60)
endfunction()
