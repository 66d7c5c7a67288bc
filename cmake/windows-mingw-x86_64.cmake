# Cross-compiling for x86-64 Windows with Debian's MinGW-w64 (posix threads):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/windows-mingw-x86_64.cmake ...
# scripts/windows-build.sh uses it and installs what it needs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVAL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVAL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVAL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVAL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUORVAL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORVAL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries built for Windows by the build script (libpng, libjpeg) live in
# QUORVAL_WINDOWS_DEPS; zlib comes from Debian's libz-mingw-w64-dev.
if(NOT QUORVAL_WINDOWS_DEPS)
    set(QUORVAL_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVAL_MINGW_TRIPLE} ${QUORVAL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Try-compiles see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVAL_WINDOWS_DEPS)

# Debian's JUCE package is architecture independent apart from juceaide, a
# Linux program that the build runs on this machine (its config imports it
# from the host's library folder, so cross builds use it as it is).
if(NOT JUCE_DIR)
    file(GLOB QUORVAL_JUCE_CONFIG_DIRS /usr/lib/*/cmake/JUCE-*)
    list(GET QUORVAL_JUCE_CONFIG_DIRS 0 JUCE_DIR)
    set(JUCE_DIR "${JUCE_DIR}" CACHE PATH "Debian's JUCE CMake package")
endif()

# The runtime (libgcc, libstdc++, winpthread) is linked statically, so the
# programs and plug-ins need no MinGW DLLs next to them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# JUCE's plug-in hosting and wrapper translation units outgrow COFF's default
# section count. MinGW's GCC keeps the stack aligned to 16 bytes only, yet
# spills 32- and 64-byte vectors (AVX, AVX-512) with aligned moves; the
# assembler turns those into unaligned moves, which cost the same on aligned
# data and cannot fault.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj,-muse-unaligned-vector-move")

# Test programs run under Wine.
find_program(QUORVAL_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUORVAL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVAL_WINE})
endif()
