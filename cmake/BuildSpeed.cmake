# What makes a build from nothing cheaper (CI builds the suite three times,
# on two cores). Compiling the tests dominates, and most of a test file's
# time goes to parsing GoogleTest, Qt and the standard library again:
#   - unity builds join each library's and program's sources in batches, so
#     those headers are parsed, and their templates and inline functions
#     compiled, once per batch instead of once per file (the GoogleTest
#     programs build file by file, cmake/Subdirs.cmake);
#   - the test programs' own code builds at -O1 -g1 (the sanitizer stages'
#     level): a test file's time is mostly GCC optimising and describing
#     GoogleTest's expanded assertions, and -O2 -g nearly doubles it; the
#     code under test keeps the build type's level. In a sanitizer build
#     they build at -O0 -g1: optimising the instrumented assertions made
#     a test file three times as costly (the slowest, on one busy core:
#     149 s at -O1, 50 s at -O0), and -O0 instruments every local, so
#     nothing is checked less;
#   - mold (or lld) links the programs in a fraction of the default linker's time.
# A precompiled header shared by the test programs (ORVANTA_PCH) saved a test
# file's parsing but not its build: a 150 MB header to load for each file,
# where the optimiser's time dominates; it stays off unless asked for.
# Each is an option, so a build can leave one out to compare or to debug.

option(ORVANTA_UNITY_BUILD "Join each target's sources in batches (unity build)" ON)
option(ORVANTA_PCH "Precompile the headers every test includes" OFF)
if(ORVANTA_SANITIZE)
  set(_orvanta_test_options "-O0;-g1")
else()
  set(_orvanta_test_options "-O1;-g1")
endif()
set(ORVANTA_TEST_COMPILE_OPTIONS "${_orvanta_test_options}" CACHE STRING
  "Options for the test programs' own sources, after the build type's (empty: the build type's)")
set(ORVANTA_LINKER "auto" CACHE STRING "Linker: auto (mold, then lld, then the default), mold, lld or default")

if(ORVANTA_UNITY_BUILD)
  # Initialises UNITY_BUILD of every target made after this; a source that
  # cannot share a batch sets SKIP_UNITY_BUILD_INCLUSION, a target that
  # cannot sets UNITY_BUILD OFF.
  set(CMAKE_UNITY_BUILD ON)
  # Batches of this size still keep two cores busy and a rebuild after an
  # edit short.
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()

if(ORVANTA_UNITY_BUILD)
  # A test file of a batch is an included file: GCC would warn about every
  # fixture in an anonymous namespace.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  # Xlib's macros (Bool, None, Status, ...) break Qt's and our headers after
  # it: a source that includes X11's or OpenGL's headers builds on its own.
  # Found by looking, so that a new such file needs no list (looked at when
  # configuring: a file that starts including them needs `cmake <build folder>` once).
  function(_orvanta_unity_skip_x11 dir)
    get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_sources ${_t} SOURCES)
      get_target_property(_src_dir ${_t} SOURCE_DIR)
      if(NOT _sources)
        continue()
      endif()
      foreach(_s IN LISTS _sources)
        if(NOT _s MATCHES "\\.(c|cc|cpp|cxx)$" OR _s MATCHES "^\\$<")
          continue()
        endif()
        get_filename_component(_path ${_s} ABSOLUTE BASE_DIR ${_src_dir})
        if(NOT EXISTS ${_path})
          continue()
        endif()
        file(STRINGS ${_path} _x11 REGEX "^[ \t]*#[ \t]*include[ \t]*<(X11|GL)/" LIMIT_COUNT 1)
        if(_x11)
          set_source_files_properties(${_path} TARGET_DIRECTORY ${_t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
    get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(_d IN LISTS _subdirs)
      _orvanta_unity_skip_x11(${_d})
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _orvanta_unity_skip_x11 ${CMAKE_SOURCE_DIR})
endif()

include(CheckLinkerFlag)
set(_orvanta_linkers)
if(ORVANTA_LINKER STREQUAL "auto")
  set(_orvanta_linkers mold lld)
elseif(NOT ORVANTA_LINKER STREQUAL "default")
  set(_orvanta_linkers ${ORVANTA_LINKER})
endif()
set(_orvanta_linker_used "")
foreach(_linker IN LISTS _orvanta_linkers)
  string(TOUPPER ${_linker} _upper)
  check_linker_flag(CXX "-fuse-ld=${_linker}" ORVANTA_HAVE_LINKER_${_upper})
  if(ORVANTA_HAVE_LINKER_${_upper})
    add_link_options(-fuse-ld=${_linker})
    set(_orvanta_linker_used ${_linker})
    break()
  endif()
endforeach()
if(_orvanta_linker_used)
  message(STATUS "Linking with ${_orvanta_linker_used}")
elseif(_orvanta_linkers)
  # To stderr: the build scripts keep configure's own output quiet.
  list(JOIN _orvanta_linkers " or " _tried)
  message(NOTICE "No ${_tried} linker here: linking with the default one "
    "(slower; scripts/setup-deps.sh installs mold)")
endif()
