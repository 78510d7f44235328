# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so std::thread and
# std::mutex work). Give it the folder that `scripts/deps.sh windows` prints last; the presets
# (CMakePresets.json) take it from the environment:
#
#   export VELARIX_WINDOWS_DEPS="$(scripts/deps.sh windows | tail -n 1)"
#   cmake --preset windows-tests      # build-win/; windows-release: build-win-release/
#
# or by hand:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DVELARIX_WINDOWS_DEPS="$VELARIX_WINDOWS_DEPS"
#
# Programs built here run under Wine: ctest, and gtest_discover_tests at build time, start every
# .exe through wine-run.sh, beside this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELARIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELARIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELARIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELARIX_MINGW}-windres)
set(CMAKE_AR /usr/bin/${VELARIX_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${VELARIX_MINGW}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/${VELARIX_MINGW}-strip CACHE FILEPATH "")

# CMake's trial builds read this file again; they get the folder passed on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELARIX_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${VELARIX_MINGW} ${VELARIX_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the Windows libraries only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${VELARIX_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Every program is one .exe with no DLL beside it: the C++ runtime and winpthreads go inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
