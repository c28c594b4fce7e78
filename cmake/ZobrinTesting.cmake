# Helpers for test programs.
#
#   zobrin_unit_test(NAME [TSAN] SOURCES a.cpp ... LIBS lib ...)
#     A GoogleTest program whose cases run one by one under ctest (label "unit"); these also run
#     in the sanitizer build.
#   zobrin_isolated_test(NAME [X] [TSAN] [LABEL gui|e2e] SOURCES ... LIBS ... [ARGS ...])
#     A GoogleTest program run as one ctest test inside tests/support/run_isolated.sh: own HOME,
#     XDG_CONFIG_HOME, TMPDIR, private network namespace; with X, its own Xvfb display.
#   zobrin_isolated_script(NAME [X] [TSAN] [LABEL ...] [TARGETS ...] COMMAND script args...)
#     The same for a shell script; TARGETS: the programs it runs, for the TSAN build.
# TSAN: a test of threaded code, labelled "tsan" as well; the ThreadSanitizer build
# (ZOBRIN_TSAN) builds what these need through the target zobrin_tsan_tests and runs only them.
#
# Every test program gets ZOBRIN_FIXTURES_DIR, ZOBRIN_BIN_DIR (the built programs) and
# ZOBRIN_SOURCE_DIR as string definitions, and the same names in its environment.

set(ZOBRIN_RUN_ISOLATED ${CMAKE_SOURCE_DIR}/tests/support/run_isolated.sh)
set(ZOBRIN_FIXTURES_DIR ${CMAKE_SOURCE_DIR}/tests/fixtures)
set(ZOBRIN_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

add_custom_target(zobrin_tsan_tests)
# The labels of a test: its own, and "tsan" when flagged.
function(_zobrin_labels out label tsan)
  set(_labels ${label})
  if(tsan)
    list(APPEND _labels tsan)
  endif()
  set(${out} "${_labels}" PARENT_SCOPE)
endfunction()

function(_zobrin_test_target name sources libs)
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_link_libraries(${name} PRIVATE ${libs} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    ZOBRIN_FIXTURES_DIR="${ZOBRIN_FIXTURES_DIR}"
    ZOBRIN_BIN_DIR="${ZOBRIN_BIN_DIR}"
    ZOBRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

set(_zobrin_test_env
  "ZOBRIN_FIXTURES_DIR=${ZOBRIN_FIXTURES_DIR}"
  "ZOBRIN_BIN_DIR=${ZOBRIN_BIN_DIR}"
  "ZOBRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

function(zobrin_unit_test name)
  cmake_parse_arguments(A "TSAN" "" "SOURCES;LIBS" ${ARGN})
  _zobrin_test_target(${name} "${A_SOURCES}" "${A_LIBS}")
  # Parameter values stay out of test names: some are structures whose bytes change per run.
  gtest_discover_tests(${name}
    NO_PRETTY_TYPES NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "${_zobrin_test_env}" TIMEOUT 120)
  if(A_TSAN)
    add_dependencies(zobrin_tsan_tests ${name})
    # Discovery passes a property's list on as separate words: the second label is given to
    # the discovered cases by name, once ctest has read them.
    set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_labels_file}
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"unit;tsan\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
  endif()
endfunction()

function(zobrin_isolated_test name)
  cmake_parse_arguments(A "X;TSAN" "LABEL;TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL e2e)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  _zobrin_test_target(${name} "${A_SOURCES}" "${A_LIBS}")
  set(_x "")
  if(A_X)
    set(_x "--x")
  endif()
  add_test(NAME ${name} COMMAND ${ZOBRIN_RUN_ISOLATED} ${_x} -- $<TARGET_FILE:${name}> ${A_ARGS})
  _zobrin_labels(_labels ${A_LABEL} "${A_TSAN}")
  if(A_TSAN)
    add_dependencies(zobrin_tsan_tests ${name})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "${_zobrin_test_env}")
endfunction()

function(zobrin_isolated_script name)
  cmake_parse_arguments(A "X;TSAN" "LABEL;TIMEOUT" "COMMAND;TARGETS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL e2e)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(_x "")
  if(A_X)
    set(_x "--x")
  endif()
  add_test(NAME ${name} COMMAND ${ZOBRIN_RUN_ISOLATED} ${_x} -- ${A_COMMAND})
  _zobrin_labels(_labels ${A_LABEL} "${A_TSAN}")
  if(A_TSAN)
    add_dependencies(zobrin_tsan_tests ${A_TARGETS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "${_zobrin_test_env}")
endfunction()

# main() and helpers for test programs that drive real windows: link zobrin_wx_test_main.
if(ZOBRIN_GUI)
  add_library(zobrin_wx_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/wx_test_main.cpp)
  target_include_directories(zobrin_wx_test_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(zobrin_wx_test_main PUBLIC GTest::gtest GTest::gmock ${wxWidgets_LIBRARIES})
endif()

#   zobrin_wx_test(NAME SOURCES ... LIBS ...): a window test under Xvfb (label gui), with the
#   toolkit started before the cases run.
function(zobrin_wx_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_link_libraries(${name} PRIVATE ${A_LIBS} zobrin_wx_test_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    ZOBRIN_FIXTURES_DIR="${ZOBRIN_FIXTURES_DIR}"
    ZOBRIN_BIN_DIR="${ZOBRIN_BIN_DIR}"
    ZOBRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${ZOBRIN_RUN_ISOLATED} --x -- $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "${_zobrin_test_env}")
endfunction()
