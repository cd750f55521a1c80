# Helpers shared by every module folder.
#
# daxo_module(NAME <target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
#   One library per module folder (static; shared with DAXO_SHARED_MODULES).
#   Headers are included by their path below daxo/src or shared/src, e.g.
#   "quorrel_base/error.hpp".
#   The module's objects get one section per function (daxo_reach_sections).
# daxo_test(NAME <target> SOURCES ... [DEPS ...] [DISPLAY] [DATED] [TIMEOUT s] [SPLIT suffix=Suite.Case ...])
#   A GoogleTest program beside its module, registered with ctest. DISPLAY marks
#   tests that need the X server the test command starts. DATED runs the
#   program again at each of DAXO_FIXED_DATES (below) in the plain build. The
#   sanitizer builds suffix the test names (_asan, _tsan); the ThreadSanitizer
#   build makes only the tests listed in DAXO_TSAN_TESTS.

# The fixed dates a date-sensitive test runs at beside the day it runs on,
# each "<label> <instant> <zone>": the test's clock (DAXO_NOW, see
# daxo/src/quorrel_base/wall_clock.hpp) starts at the instant and TZ names
# the zone, as the test "<name>_at_<label>". 31 December and 1 January (the
# 1st of a month), a month whose 1st is a Monday and one whose 1st is a
# Sunday, 29 February, and the clock-change days of Berlin and New York.
set(DAXO_FIXED_DATES
    "20261231 2026-12-31T10:00:00+01:00 Europe/Berlin" "20270101 2027-01-01T10:00:00+01:00 Europe/Berlin"
    "20270301 2027-03-01T10:00:00+01:00 Europe/Berlin" "20261101 2026-11-01T10:00:00+01:00 Europe/Berlin"
    "20280229 2028-02-29T10:00:00+01:00 Europe/Berlin"
    "20270328_berlin 2027-03-28T12:00:00+02:00 Europe/Berlin" "20271031_berlin 2027-10-31T12:00:00+01:00 Europe/Berlin"
    "20270314_new_york 2027-03-14T12:00:00-04:00 America/New_York"
    "20271107_new_york 2027-11-07T12:00:00-05:00 America/New_York")

# daxo_fixed_date_tests(<name> [PROPERTIES ...] [ENVIRONMENT ...] COMMAND <command...>):
# the command again at each of DAXO_FIXED_DATES as "<name>_at_<label>", with
# the test properties given (set_tests_properties arguments) and the
# environment given plus DAXO_NOW and TZ, in a working folder of its own
# (the copies run side by side, and a test may write beside itself).
# Nothing in the sanitizer builds.
function(daxo_fixed_date_tests name)
  cmake_parse_arguments(F "" "" "PROPERTIES;ENVIRONMENT;COMMAND" ${ARGN})
  if(DAXO_SANITIZE OR DAXO_TSAN)
    return()
  endif()
  foreach(date IN LISTS DAXO_FIXED_DATES)
    separate_arguments(date)
    list(GET date 0 label)
    list(GET date 1 instant)
    list(GET date 2 zone)
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/at_${label})
    file(MAKE_DIRECTORY ${folder})
    add_test(NAME ${name}_at_${label} COMMAND ${F_COMMAND} WORKING_DIRECTORY ${folder})
    set(environment ${F_ENVIRONMENT} "DAXO_NOW=${instant}" "TZ=${zone}")
    set_tests_properties(${name}_at_${label} PROPERTIES ENVIRONMENT "${environment}" ${F_PROPERTIES})
  endforeach()
endfunction()

function(daxo_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${M_NAME} ${DAXO_LIBRARY_KIND} ${M_SOURCES})
  target_include_directories(${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/daxo/src ${PROJECT_SOURCE_DIR}/shared/src)
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} Threads::Threads PRIVATE ${M_PRIVATE_DEPS})
  daxo_reach_sections(${M_NAME})
  # Every module is application code: tools/unreached reads their objects.
  set_property(GLOBAL APPEND PROPERTY DAXO_APP_MODULES ${M_NAME})
endfunction()

# With DAXO_REACH_CHECK each function and each datum of the target's objects
# lives in a section of its own, so tools/unreached can follow the program's
# references from main to every function it can run (tools/unreached).
function(daxo_reach_sections target)
  if(DAXO_REACH_CHECK)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
endfunction()

# The ctest name of a test in this build: `base`, with the sanitizer build's
# suffix (_asan, _tsan).
function(daxo_test_name out base)
  if(DAXO_SANITIZE)
    set(${out} ${base}_asan PARENT_SCOPE)
  elseif(DAXO_TSAN)
    set(${out} ${base}_tsan PARENT_SCOPE)
  else()
    set(${out} ${base} PARENT_SCOPE)
  endif()
endfunction()

# Tests that open the OpenGL ES back end keep Mesa's llvmpipe threads and the
# process-wide EGL display alive until exit, and LeakSanitizer's exit-time
# tracer was seen to crash on them (signal 11 in the tracer). In the
# sanitizer build such tests run with AddressSanitizer and UBSan but without
# the leak check.
function(daxo_gl_test_environment test)
  if(DAXO_SANITIZE AND TEST ${test})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1")
  endif()
endfunction()

function(daxo_test)
  if(NOT DAXO_BUILD_TESTS)
    return()
  endif()
  # SPLIT: `suffix=Suite.Case` pairs; each such case runs as a test of its
  # own (NAME_suffix) beside the program's other cases, so a few long cases
  # run side by side and each has the whole time-out.
  cmake_parse_arguments(T "DISPLAY;DATED" "NAME;TIMEOUT" "SOURCES;DEPS;SPLIT" ${ARGN})
  if(DAXO_TSAN AND NOT T_NAME IN_LIST DAXO_TSAN_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/daxo/src ${PROJECT_SOURCE_DIR}/shared/src ${PROJECT_SOURCE_DIR}/standin/src)
  # In the sanitizer build the tests carry a suffix, so one ctest run can
  # hold both builds' tests (see scripts/test.sh).
  daxo_test_name(test_name ${T_NAME})
  if(DAXO_TSAN)
    # GCC 12's ThreadSanitizer runtime was seen to crash at start-up in about
    # one run in forty (SEGV reading near the top of the stack) when the
    # address space is randomised; its tests run with randomisation off.
    set(command setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R $<TARGET_FILE:${T_NAME}>)
  else()
    set(command ${T_NAME})
  endif()
  set(tests ${test_name})
  set(split_filters "")
  foreach(pair IN LISTS T_SPLIT)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 suffix)
    list(GET parts 1 filter)
    daxo_test_name(part_name ${T_NAME}_${suffix})
    add_test(NAME ${part_name} COMMAND ${command} --gtest_filter=${filter})
    list(APPEND tests ${part_name})
    list(APPEND split_filters "${filter}")
  endforeach()
  if(split_filters)
    list(JOIN split_filters ":" split_filter)
    add_test(NAME ${test_name} COMMAND ${command} --gtest_filter=-${split_filter})
  else()
    add_test(NAME ${test_name} COMMAND ${command})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  foreach(test IN LISTS tests)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT})
    # Every Vulkan device a test opens runs under the Khronos validation layer;
    # its messages arrive at the device's error handler as validation errors.
    set_tests_properties(${test} PROPERTIES ENVIRONMENT_MODIFICATION "DAXO_GPU_VALIDATION=set:1")
    if(T_DISPLAY)
      set_tests_properties(${test} PROPERTIES LABELS display)
    endif()
  endforeach()
  if(T_DATED)
    set(properties TIMEOUT ${T_TIMEOUT})
    if(T_DISPLAY)
      list(APPEND properties LABELS display)
    endif()
    daxo_fixed_date_tests(${test_name} PROPERTIES ${properties} ENVIRONMENT "DAXO_GPU_VALIDATION=1" COMMAND ${command})
  endif()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt,
# in name order, so a new module folder needs no edit elsewhere.
function(daxo_add_module_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Golden scenes drawn by the real renderer: GENERATOR (a program taking an
# output folder) writes one controller scene dump per scene; frame-golden
# draws each on Vulkan and on OpenGL ES and compares it with
# GOLDEN_DIR/<scene>.png. Skipped in TSan builds.
function(daxo_golden_scene_tests)
  cmake_parse_arguments(G "" "GENERATOR;NAME;SIZE;GOLDEN_DIR" "SCENES" ${ARGN})
  if(NOT DAXO_BUILD_TESTS OR DAXO_TSAN)
    return()
  endif()
  daxo_test_name(scenes_test ${G_NAME})
  set(scene_dir ${CMAKE_CURRENT_BINARY_DIR}/golden_scenes)
  file(MAKE_DIRECTORY ${scene_dir})
  add_test(NAME ${scenes_test} COMMAND ${G_GENERATOR} ${scene_dir})
  set_tests_properties(${scenes_test} PROPERTIES FIXTURES_SETUP ${scenes_test}_dumps)
  foreach(scene ${G_SCENES})
    daxo_test_name(scene_test ${scene}_golden)
    add_test(NAME ${scene_test}
             COMMAND frame-golden --dump ${scene_dir}/${scene}.dump --size ${G_SIZE}
                     --check ${G_GOLDEN_DIR}/${scene}.png)
    set_tests_properties(${scene_test} PROPERTIES FIXTURES_REQUIRED ${scenes_test}_dumps
                         ENVIRONMENT_MODIFICATION "DAXO_GPU_VALIDATION=set:1")
    add_test(NAME ${scene_test}_gl
             COMMAND frame-golden --backend gl --dump ${scene_dir}/${scene}.dump --size ${G_SIZE}
                     --check ${G_GOLDEN_DIR}/${scene}.png)
    set_tests_properties(${scene_test}_gl PROPERTIES FIXTURES_REQUIRED ${scenes_test}_dumps)
    daxo_gl_test_environment(${scene_test}_gl)
  endforeach()
endfunction()
