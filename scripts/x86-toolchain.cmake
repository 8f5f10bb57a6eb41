# Cross-builds the x86 (32-bit) program on an x86-64 machine: Debian's i686
# cross compiler builds against a minimal i386 Debian system (QM_X86_SYSROOT,
# made by scripts/build-x86), and the build's own tools (moc, uic, rcc) come
# from this machine's Qt, which is the same release.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

if(NOT QM_X86_SYSROOT)
  set(QM_X86_SYSROOT "$ENV{QM_X86_SYSROOT}")
endif()
if(NOT QM_X86_SYSROOT)
  message(FATAL_ERROR "Set QM_X86_SYSROOT to the i386 system scripts/build-x86 makes")
endif()
# try_compile projects get the sysroot too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QM_X86_SYSROOT)

set(CMAKE_SYSROOT "${QM_X86_SYSROOT}")
set(CMAKE_C_COMPILER i686-linux-gnu-gcc-12)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++-12)
# SSE2 arithmetic instead of the x87 stack, as every x86 processor that can
# run the program has it: the fingerprints then round exactly as on x86-64.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")

set(CMAKE_FIND_ROOT_PATH "${QM_X86_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QM_X86_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${QM_X86_SYSROOT}/usr/lib/i386-linux-gnu/pkgconfig:${QM_X86_SYSROOT}/usr/share/pkgconfig")

set(QT_HOST_PATH "/usr")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake")

# The test programs are listed when CTest runs them (inside the i386
# system), not at build time on this machine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
