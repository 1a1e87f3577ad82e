# Adds every immediate subfolder of the current source folder that has a
# CMakeLists.txt, so a new component only has to create its own folder.
# orvanta_add_all_subdirs(EXCEPT folder...) leaves out folders added before.
function(orvanta_add_all_subdirs)
  cmake_parse_arguments(A "" "" "EXCEPT" ${ARGN})
  # CONFIGURE_DEPENDS: the build configures again by itself when a folder comes or goes.
  file(GLOB _children CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(_child IN_LIST A_EXCEPT)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# orvanta_test_timeout(out seconds): a test's time limit for this build. The
# sanitizer builds run several times slower, so their limits are three times
# as long; a limit only ends a hung test, it never measures one.
function(orvanta_test_timeout out seconds)
  if(ORVANTA_SANITIZE)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# orvanta_gtest(NAME target LABEL label [TIMEOUT s] [ARGS ...] SOURCES ... LIBS ...)
# A GoogleTest executable with the shared Qt-aware main, registered with CTest.
function(orvanta_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV;ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE orvanta_test_main ${T_LIBS})
  if(ORVANTA_PCH)
    target_precompile_headers(${T_NAME} REUSE_FROM orvanta_test_main)
  endif()
  # Each test file keeps its own anonymous namespace: test files of one
  # program are written side by side with the same fixture and table names.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD OFF)
  # Not in a Debug build, whose -O0 -g is what a debugger wants.
  if(ORVANTA_TEST_COMPILE_OPTIONS AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${T_NAME} PRIVATE ${ORVANTA_TEST_COMPILE_OPTIONS})
  endif()
  orvanta_gtest_run(NAME ${T_NAME} PROGRAM ${T_NAME} LABEL "${T_LABEL}" TIMEOUT "${T_TIMEOUT}" ENV "${T_ENV}"
    ARGS ${T_ARGS})
endfunction()

# The slowest tests, by their seconds in the ASan+UBSan build on two cores,
# the longest stage (the other builds keep about the same order). CTest
# starts the costliest first, so a long test does not start last and run
# alone on two cores; a build folder with CTest's own record of earlier runs
# goes by that record instead. test_app_tray waits for test_app_window (they
# share the X server's tray), so the window's cost is both of theirs.
set(ORVANTA_TEST_COSTS
  test_pages_e2e_headset_clicks=260 test_app_window=250 test_service_safeguards=239 test_vr4172=205
  test_pages_e2e_headset=200 test_pages_e2e=200 test_glimdll_exit=117 test_qml=109 test_input_keyboard=80 test_service_shared_files=75 test_app=73
  test_service_e2e=69 test_mousepage_e2e=59 test_worker_server=55 test_app_tray=52 test_atomic_writers=50
  test_input_profile_match=35 test_platform_core=31)
# orvanta_test_cost(test): gives a test its cost from the table (called in
# the folder that adds the test).
function(orvanta_test_cost name)
  foreach(_cost IN LISTS ORVANTA_TEST_COSTS)
    if(_cost MATCHES "^${name}=([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# orvanta_gtest_run(NAME test PROGRAM target LABEL label [TIMEOUT s] [ARGS ...])
# Registers a run of a GoogleTest program with CTest (ARGS: e.g. a filter,
# for a part of a program that needs a time limit of its own).
function(orvanta_gtest_run)
  cmake_parse_arguments(T "" "NAME;PROGRAM;LABEL;TIMEOUT" "ENV;ARGS" ${ARGN})
  # Well above what a suite takes on a machine as busy as CI's (a load of 20
  # to 40); a hung one still ends without eating the CI run's time.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  orvanta_test_timeout(T_TIMEOUT ${T_TIMEOUT})
  add_test(NAME ${T_NAME} COMMAND ${T_PROGRAM} ${T_ARGS})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ORVANTA_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANTA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${T_ENV}")
  orvanta_test_cost(${T_NAME})
endfunction()
