# Cross-building for 64-bit Windows with Debian's MinGW-w64 (POSIX threads).
# VELMORA_WINDOWS_PREFIX names the folder the dependencies were built into
# (scripts/windows.sh); the programs and tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW}-windres)

# Passed on to the try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_PREFIX)
if(NOT VELMORA_WINDOWS_PREFIX AND DEFINED ENV{VELMORA_WINDOWS_PREFIX})
  set(VELMORA_WINDOWS_PREFIX $ENV{VELMORA_WINDOWS_PREFIX})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${VELMORA_MINGW} ${VELMORA_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the Windows libraries only, never the host's.
if(VELMORA_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WINDOWS_PREFIX}/lib/pkgconfig:${VELMORA_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Everything is linked into each program, the C++ runtime included, so a
# program needs no DLL beside it but the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# -static does not reach a library named by its file: CMake's zlib finder
# would name the import library (libz.dll.a), whose zlib1.dll no Windows
# has. Wine brings one of its own, so only the import table shows it
# (scripts/windows.sh checks every program's).
set(ZLIB_USE_STATIC_LIBS ON)

# Test discovery and ctest start the Windows programs through Wine. Debian
# installs its 64-bit loader outside the search path.
find_program(VELMORA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(VELMORA_WINE NAMES wine64 wine)
# Wine's own .NET and browser engines are never offered for download. Its
# error messages stay on, so that a test that fails in Wine rather than in
# its own code shows why; its notes on what it does not implement (fixme)
# are off.
if(VELMORA_WINE)
  set(VELMORA_WINE_ENV WINEDEBUG=fixme-all "WINEDLLOVERRIDES=mscoree,mshtml=")
  if(DEFINED ENV{WINEPREFIX})
    list(APPEND VELMORA_WINE_ENV "WINEPREFIX=$ENV{WINEPREFIX}")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${VELMORA_WINE_ENV} ${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh ${VELMORA_WINE})
endif()
