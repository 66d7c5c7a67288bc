# Sanitizer builds. Each option adds its flags to every target in the tree
# (JUCE, the host, the plug-ins, tests), so they must be set before any target
# exists. Use a separate build folder per option:
#   cmake -G Ninja -S . -B build-asan -DQUORVAL_ASAN_UBSAN=ON
#   cmake -G Ninja -S . -B build-tsan -DQUORVAL_TSAN=ON
# A report ends the program with a non-zero status, so ctest counts it as a
# failure.

option(QUORVAL_ASAN_UBSAN "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QUORVAL_TSAN "Build everything with ThreadSanitizer" OFF)

if(QUORVAL_ASAN_UBSAN AND QUORVAL_TSAN)
    message(FATAL_ERROR "QUORVAL_ASAN_UBSAN and QUORVAL_TSAN cannot be combined; use two build folders")
endif()

set(QUORVAL_SANITIZER_FLAGS "")
if(QUORVAL_ASAN_UBSAN)
    # vptr checks need RTTI of every class they meet, which plug-in modules
    # built with hidden visibility do not share with the host: leave them out.
    # UBSan's checks stay recoverable so tests/sanitizers/ubsan.supp can
    # silence the few findings inside JUCE's own sources;
    # UBSAN_OPTIONS=halt_on_error=1 (scripts/sanitizer-tests.sh) stops at any
    # other report, and a report in a test's output fails the test anyway.
    set(QUORVAL_SANITIZER_FLAGS
        -fsanitize=address,undefined -fno-sanitize=vptr -fsanitize-recover=undefined
        -fno-omit-frame-pointer)
elseif(QUORVAL_TSAN)
    set(QUORVAL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
# Reports need file and line, nothing more of the debug information; the
# rest costs every compile of these builds a tenth of its time.
if(QUORVAL_SANITIZER_FLAGS)
    list(APPEND QUORVAL_SANITIZER_FLAGS -g1)
endif()

if(QUORVAL_SANITIZER_FLAGS)
    add_compile_options(${QUORVAL_SANITIZER_FLAGS})
    add_link_options(${QUORVAL_SANITIZER_FLAGS})
    # GCC links its sanitizer runtimes as shared libraries, so the plug-in
    # modules (linked with --no-undefined) find them too.
    set(QUORVAL_SANITIZER_ACTIVE TRUE)
    message(STATUS "Sanitizer flags: ${QUORVAL_SANITIZER_FLAGS}")
endif()
