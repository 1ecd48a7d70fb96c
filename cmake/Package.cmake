# The ready-to-use archive, made by `cmake --build --preset NAME --target
# package`: the folder shape the host expects, with the sample library, the
# probe where it is built, and a README for whoever unpacks it.
#
#   project1-<version>-<system>-<arch>/
#     README.txt
#     dummy/project1(.exe)
#     dummylib/libfunction.(dll|so)
#     probe/probe(.exe)
#     probe/probe-worker(.exe)   (the probe's worker, linked like the host)
#
# On Linux the same target also makes a Debian package (see the end).
#
# Included at the end of the top-level CMakeLists.txt, once every target is
# known: the probe is packed only if its target exists.
#
# On Linux the programs packed come from a second build of the tree against
# the Debian 11 root of tools/floor.py (cmake/debian11.cmake), in
# build/<preset>/floor, so that they run on Debian 11 and later (glibc 2.31,
# GTK 3.24); where that root is not made, from this build, for this
# machine's glibc and later.

# The archive's files (component archive) and the Debian package's
# (component deb: the archive's tree under /usr/lib/project1, the programs
# on PATH, documentation).
install(TARGETS project1 RUNTIME DESTINATION dummy COMPONENT archive)
# The DLL's import library is for linking against it; the host does not.
install(TARGETS libfunction
  RUNTIME DESTINATION dummylib COMPONENT archive
  LIBRARY DESTINATION dummylib COMPONENT archive
  ARCHIVE DESTINATION lib COMPONENT development EXCLUDE_FROM_ALL)
if(NOT WIN32)
  install(TARGETS project1 RUNTIME DESTINATION lib/project1/dummy COMPONENT deb EXCLUDE_FROM_ALL)
  install(TARGETS libfunction LIBRARY DESTINATION lib/project1/dummylib COMPONENT deb EXCLUDE_FROM_ALL)
endif()

# What the Linux programs need: Debian 11's floor when built against its
# root, else this machine's glibc.
set(PACKAGE_FLOOR_GLIBC "")
if(NOT WIN32)
  if(TESTHOST_FLOOR_BUILD)
    set(PACKAGE_FLOOR_GLIBC 2.31)
  else()
    execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE machine_glibc OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX MATCH "[0-9]+\\.[0-9]+" PACKAGE_FLOOR_GLIBC "${machine_glibc}")
  endif()
endif()

string(TOLOWER "${CMAKE_SYSTEM_NAME}" package_system)
set(package_platform ${package_system}-${CMAKE_SYSTEM_PROCESSOR})

# The README speaks of this platform's files only.
set(README_EXPORT_NOTE "")
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(README_PLATFORM "32-bit Windows (x86)")
  set(README_BITS "32-bit")
  set(README_NEEDS "Windows Vista or later, 32- or 64-bit; nothing else to install.")
  set(README_NOT_LOADED [[
      At start: the library could not be loaded. Common reasons: it is
      missing or misnamed, it is not a DLL, it is a 64-bit DLL, a DLL it
      needs is missing, or its DllMain failed. The next message follows.]])
  # On 32 bits a stdcall function is exported as libfunc@0 unless told.
  set(README_EXPORT_NOTE [[

  Export it under the plain name libfunc: list it in a .def file
  (EXPORTS, then libfunc), or with MinGW link with -Wl,--kill-at;
  otherwise it is exported as libfunc@0 (or, by Microsoft's tools,
  _libfunc@0), which the host does not find. A cdecl libfunc works too,
  as it takes no arguments.
]])
else()
  set(README_BITS "64-bit")
endif()
if(WIN32)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(README_PLATFORM "64-bit Windows")
    set(README_NEEDS "64-bit Windows, Vista or later; nothing else to install.")
    set(README_NOT_LOADED [[
      At start: the library could not be loaded. Common reasons: it is
      missing or misnamed, it is not a DLL, it is a 32-bit DLL, a DLL it
      needs is missing, or its DllMain failed. The next message follows.]])
  endif()
  set(README_PROGRAM "dummy\\project1.exe")
  set(README_LIBRARY "dummylib\\libfunction.dll")
  set(README_RELATIVE "..\\dummylib\\libfunction.dll")
  set(README_PROBE "probe\\probe.exe")
  set(README_CONSOLE "a command prompt")
  set(README_DECLARATION "int32_t __stdcall libfunc(void);")
  set(README_START "Double-click ${README_PROGRAM}, or start it from a command prompt.")
  set(readme_newlines WIN32)
else()
  set(README_PLATFORM "Linux (x86-64, GTK 3)")
  set(README_PROGRAM "dummy/project1")
  set(README_LIBRARY "dummylib/libfunction.so")
  set(README_RELATIVE "../dummylib/libfunction.so")
  set(README_PROBE "probe/probe")
  set(README_CONSOLE "a terminal")
  if(TESTHOST_FLOOR_BUILD)
    set(README_NEEDS [[Debian 11, Ubuntu 22.04, RHEL 9 or later:
  glibc 2.31 and GTK 3.24 or newer (on Debian and Ubuntu:
  apt install libgtk-3-0).]])
  else()
    set(README_NEEDS "glibc ${PACKAGE_FLOOR_GLIBC} or newer, and GTK 3 (on Debian and Ubuntu:
  apt install libgtk-3-0).")
  endif()
  set(README_DECLARATION "int32_t libfunc(void);")
  set(README_START "Open ${README_PROGRAM} from a file manager, or run it from a terminal.")
  set(README_NOT_LOADED [[
      At start: the library could not be loaded. Common reasons: it is
      missing or misnamed, it is not a shared library, it is a 32-bit one,
      a library it needs is missing, or it uses a symbol defined nowhere.
      The next message follows.]])
  set(readme_newlines UNIX)
endif()
set(README_VERSION ${PROJECT_VERSION})
set(README_INSTALLED "")
set(README_PROBE_LINE "")
set(README_PROBE_SECTION "")
if(TARGET probe)
  install(TARGETS probe probe_worker RUNTIME DESTINATION probe COMPONENT archive)
  if(TARGET probe_inspect)
    install(TARGETS probe_inspect RUNTIME DESTINATION probe COMPONENT archive)
    install(TARGETS probe_inspect RUNTIME DESTINATION lib/project1/probe COMPONENT deb EXCLUDE_FROM_ALL)
  endif()
  if(NOT WIN32)
    install(TARGETS probe probe_worker RUNTIME DESTINATION lib/project1/probe COMPONENT deb EXCLUDE_FROM_ALL)
    # --memcheck's suppressions, which the probe finds beside itself.
    install(FILES ${CMAKE_BINARY_DIR}/probe/probe-memcheck.supp DESTINATION probe COMPONENT archive)
    install(FILES ${CMAKE_BINARY_DIR}/probe/probe-memcheck.supp DESTINATION lib/project1/probe COMPONENT deb
            EXCLUDE_FROM_ALL)
  endif()
  set(README_PROBE_LINE "\n  ${README_PROBE}\n      tells why a library is not loaded")
  configure_file(${PROJECT_SOURCE_DIR}/package/probe.txt.in ${CMAKE_BINARY_DIR}/package/probe.txt @ONLY)
  file(READ ${CMAKE_BINARY_DIR}/package/probe.txt README_PROBE_SECTION)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/package/probe.txt.in)
endif()
# Two passes: the second gives every line, the substituted ones too, the
# platform's line ends.
configure_file(${PROJECT_SOURCE_DIR}/package/README.txt.in ${CMAKE_BINARY_DIR}/package/README.lf @ONLY)
configure_file(${CMAKE_BINARY_DIR}/package/README.lf ${CMAKE_BINARY_DIR}/package/README.txt
  @ONLY NEWLINE_STYLE ${readme_newlines})
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION . COMPONENT archive)

if(NOT WIN32 AND TARGET probe)
  include(${PROJECT_SOURCE_DIR}/cmake/DebianPackage.cmake)
endif()

set(CPACK_PACKAGE_NAME project1)
set(CPACK_PACKAGE_VENDOR "project1")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "A test host for a companion dynamic library")
set(CPACK_PACKAGE_FILE_NAME project1-${PROJECT_VERSION}-${package_platform})
# Where the archive lands, for the test that unpacks it.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(PACKAGE_ARCHIVE ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.zip)
else()
  set(CPACK_GENERATOR TGZ)
  set(PACKAGE_ARCHIVE ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.tar.gz)
  # The Debian package too, where Debian's tools are (dpkg-shlibdeps works
  # out its dependencies).
  find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(DPKG dpkg)
  if(TARGET probe AND DPKG_SHLIBDEPS AND DPKG)
    execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND CPACK_GENERATOR DEB)
    set(PACKAGE_DEB ${CMAKE_BINARY_DIR}/project1_${PROJECT_VERSION}_${deb_arch}.deb)
  else()
    message(STATUS "dpkg-shlibdeps not found (apt install dpkg-dev): no Debian package")
  endif()
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

# Which build's files each generator packs, and which of them (read by
# cpack per generator): the floor build's where there is one.
set(PACKAGE_INSTALL_FROM ${CMAKE_BINARY_DIR})
set(PACKAGE_SHLIBDEPS "")
if(NOT WIN32 AND TESTHOST_FLOOR AND NOT TESTHOST_FLOOR_BUILD)
  find_program(FLOOR_PYTHON python3 REQUIRED)
  execute_process(COMMAND ${FLOOR_PYTHON} ${PROJECT_SOURCE_DIR}/tools/floor.py check
    RESULT_VARIABLE floor_missing OUTPUT_VARIABLE floor_reason OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(floor_missing)
    message(STATUS "The Linux archive is built for glibc ${PACKAGE_FLOOR_GLIBC} and later, not Debian 11: ${floor_reason}")
  else()
    set(PACKAGE_INSTALL_FROM ${CMAKE_BINARY_DIR}/floor)
    set(PACKAGE_FLOOR_GLIBC 2.31)
    if(PACKAGE_DEB)
      execute_process(COMMAND ${FLOOR_PYTHON} ${PROJECT_SOURCE_DIR}/tools/floor.py root
        OUTPUT_VARIABLE floor_root OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(PACKAGE_SHLIBDEPS ${CMAKE_BINARY_DIR}/package/dpkg-shlibdeps)
      file(WRITE ${PACKAGE_SHLIBDEPS}.new
        "#!/bin/sh\n# dpkg-shlibdeps with the Debian 11 root's package database\n"
        "exec ${DPKG_SHLIBDEPS} --admindir=${floor_root}/var/lib/dpkg \"$@\"\n")
      file(CHMOD ${PACKAGE_SHLIBDEPS}.new PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
      file(RENAME ${PACKAGE_SHLIBDEPS}.new ${PACKAGE_SHLIBDEPS})
    endif()
    # Always run; the inner build does only what is out of date.
    add_custom_target(floor ALL
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${PACKAGE_INSTALL_FROM}
              -P ${PROJECT_SOURCE_DIR}/cmake/FloorBuild.cmake
      COMMENT "Building the Linux archive's programs against the Debian 11 root (build/.../floor)"
      USES_TERMINAL)
  endif()
endif()
configure_file(${PROJECT_SOURCE_DIR}/package/CPackProject.cmake.in ${CMAKE_BINARY_DIR}/package/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package/CPackProject.cmake)
include(CPack)
