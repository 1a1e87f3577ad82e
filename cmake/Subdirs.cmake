# Adds every immediate subfolder of the current source folder that has a
# CMakeLists.txt, so a new component only has to create its own folder.
function(orvanta_add_all_subdirs)
  file(GLOB _children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endfunction()

# orvanta_gtest(NAME target LABEL label SOURCES ... LIBS ...)
# A GoogleTest executable with the shared Qt-aware main, registered with CTest.
function(orvanta_gtest)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE orvanta_test_main ${T_LIBS})
  # Every suite runs in seconds; a hung one must not eat the CI run's time.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;ORVANTA_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORVANTA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${T_ENV}")
endfunction()
