# norvo_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [PARSER] [TIMEOUT s] [RESOURCE_LOCK lock])
#   A GoogleTest executable whose cases are registered with CTest.
#   LABELS take the tiers: unit, softhsm, pcsc, gui, browser, peer.
#   PARSER marks a suite of a parser of outside input: it also runs in the sanitizer build
#   (target `parser-tests`, label `parser`).
#   RESOURCE_LOCK names a resource that the test's cases share with other tests (one at a time).
#   Every test process runs with a home and runtime folder of its own (tests/support/TestHome.cpp);
#   a test that is a script is started through test-home-run for the same.
if(NOT TARGET parser-tests)
  add_custom_target(parser-tests)
endif()

function(norvo_add_test name)
  cmake_parse_arguments(T "PARSER" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The bounds are for plain code; instrumented code does the same work three to ten times slower.
  if(NORVO_SANITIZE OR NORVO_TSAN)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(T_PARSER)
    list(APPEND T_LABELS parser)
    add_dependencies(parser-tests ${name})
  endif()
  add_executable(${name} ${T_SOURCES})
  # NorvoTestHome (tests/support): the process gets a home of its own before anything runs.
  target_link_libraries(${name} PRIVATE ${T_LIBS} NorvoTestHome GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    NORVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    NORVO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    NORVO_PEERS_DIR="${PROJECT_SOURCE_DIR}/tests/peers")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${name}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels are set after discovery: gtest_discover_tests cannot pass a list value through.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  if(T_RESOURCE_LOCK)
    file(APPEND "${labels_file}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${T_RESOURCE_LOCK}\")\nendif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

# norvo_add_resources(<target> <source folder> [<bundle name>])
#   Copies a resource folder beside the target's binary as "<bundle name>.resources",
#   where Bundle finds it at run time. The folder is installed with the target
#   (norvo_install_deliverable).
function(norvo_add_resources target srcdir)
  set(bundle ${target})
  if(ARGC GREATER 2)
    set(bundle ${ARGV2})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_directory "${srcdir}" "$<TARGET_FILE_DIR:${target}>/${bundle}.resources"
    VERBATIM)
  norvo_set_bundle_name(${target} ${bundle})
  set_property(TARGET ${target} APPEND PROPERTY NORVO_BUNDLE_FOLDERS "${srcdir}")
endfunction()

# norvo_set_bundle_name(<target> <bundle name>)
#   Names the resource folder of a target; a target has one.
function(norvo_set_bundle_name target bundle)
  get_target_property(known ${target} NORVO_BUNDLE)
  if(known AND NOT known STREQUAL bundle)
    message(FATAL_ERROR "${target} has the resource folder ${known}.resources already")
  endif()
  set_property(TARGET ${target} PROPERTY NORVO_BUNDLE ${bundle})
endfunction()

# norvo_add_subfolders(): adds every direct subfolder of the current source folder that holds
# a CMakeLists.txt.
function(norvo_add_subfolders)
  file(GLOB parts LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(part ${parts})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${part}/CMakeLists.txt")
      add_subdirectory(${part})
    endif()
  endforeach()
endfunction()
