# The Linux archive's build: this machine's clang with the Debian 11 root of
# tools/floor.py as its sysroot. clang takes everything from the root, the C
# library and GTK as much as GCC 10's libstdc++, libgcc and start files, so
# that the programs need nothing newer than Debian 11 has (glibc 2.31,
# GLIBCXX_3.4.28, GTK 3.24); GCC would bring its own newer libstdc++ and
# unwinder, which need glibc 2.32 and 2.35.
set(FLOOR_ROOT /var/cache/testhost-debian11/root CACHE PATH "the Debian 11 root (tools/floor.py)")
set(CMAKE_SYSROOT ${FLOOR_ROOT})
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET x86_64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the root's .pc files, and its paths point into the root.
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${FLOOR_ROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${FLOOR_ROOT}/usr/lib/x86_64-linux-gnu/pkgconfig:${FLOOR_ROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
