# ORVANTA_SANITIZE: a list of sanitizers for the whole build, e.g.
# "address;undefined" (the CI sanitizer suite) or "thread" (scripts/tsan.sh).
# ORVANTA_FUZZ: build the fuzz targets as libFuzzer programs (clang only);
# without it they build as corpus-replay programs registered with CTest.
set(ORVANTA_SANITIZE "" CACHE STRING "Sanitizers for the whole build (address;undefined or thread)")
option(ORVANTA_FUZZ "Build fuzz/ as libFuzzer targets (clang)" OFF)

if(ORVANTA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ORVANTA_FUZZ needs clang (CC=clang CXX=clang++)")
endif()

if(ORVANTA_SANITIZE)
  list(JOIN ORVANTA_SANITIZE "," _orvanta_sanitizers)
  # Undefined behaviour stops the test at the first report instead of
  # printing and going on, so a ctest run cannot pass over it.
  set(_orvanta_san_flags -fsanitize=${_orvanta_sanitizers} -fno-omit-frame-pointer)
  if("undefined" IN_LIST ORVANTA_SANITIZE)
    list(APPEND _orvanta_san_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_orvanta_san_flags})
  add_link_options(${_orvanta_san_flags})
endif()

if(ORVANTA_FUZZ)
  # Every library gets coverage; only the fuzz programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
