# Compiler warnings, the sanitizer configurations and the fuzzing build.
set(VORLANE_SANITIZE "" CACHE STRING "Sanitizer build: empty, 'address' (ASan with UBSan) or 'thread'")

add_compile_options(-Wall -Wextra)

if(VORLANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # GCC 12's flow analysis under ASan reports libstdc++'s own std::function
  # moves (inside <regex>) as maybe-uninitialized; the normal build keeps the
  # warning on for project code.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
elseif(VORLANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VORLANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VORLANE_SANITIZE must be empty, 'address' or 'thread'")
endif()

# The fuzzing build (scripts/fuzz.sh): every library instrumented for
# libFuzzer's coverage and for ASan with UBSan, and only the harnesses built
# (target "fuzzers"); no tests. Needs clang (CC=clang-14 CXX=clang++-14).
option(VORLANE_FUZZ "Build the libFuzzer harnesses (clang, ASan and UBSan)" OFF)
if(VORLANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORLANE_FUZZ needs clang: configure with CC=clang-14 CXX=clang++-14")
  endif()
  if(NOT VORLANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "VORLANE_FUZZ brings its own sanitizers: leave VORLANE_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
