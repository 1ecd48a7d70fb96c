# The Debian package, made by the package target beside the Linux archive:
#
#   /usr/lib/project1/            the archive's tree: dummy/project1,
#                                 dummylib/libfunction.so, probe/...
#   /usr/bin/project1             -> ../lib/project1/dummy/project1
#   /usr/bin/project1-probe       -> ../lib/project1/probe/probe
#   /usr/share/man/man1/          project1.1.gz, project1-probe.1.gz
#   /usr/share/doc/project1/      README.txt, changelog.gz, copyright
#
# The programs find their folders through /proc/self/exe, so they run the
# same through the links on PATH. The probe is on PATH as project1-probe:
# "probe" alone says nothing of what it probes, and other packages use it.
# Its manual page is written at build time from its --help and the exit
# codes of package/probe.txt.in (package/manpage.py), so it cannot fall out
# of step with them. Dependencies are dpkg-shlibdeps's.
# Included by cmake/Package.cmake (install component deb).

set(deb_dir ${CMAKE_BINARY_DIR}/package/deb)
file(MAKE_DIRECTORY ${deb_dir})
file(CREATE_LINK ../lib/project1/dummy/project1 ${deb_dir}/project1 SYMBOLIC)
file(CREATE_LINK ../lib/project1/probe/probe ${deb_dir}/project1-probe SYMBOLIC)
install(FILES ${deb_dir}/project1 ${deb_dir}/project1-probe DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)

find_program(GZIP gzip REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(OUTPUT ${deb_dir}/project1-probe.1.gz
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/package/manpage.py --probe $<TARGET_FILE:probe>
          --readme ${PROJECT_SOURCE_DIR}/package/probe.txt.in --template ${PROJECT_SOURCE_DIR}/package/project1-probe.1.in
          --name project1-probe --version ${PROJECT_VERSION} --out ${deb_dir}/project1-probe.1.gz
  DEPENDS probe ${PROJECT_SOURCE_DIR}/package/manpage.py ${PROJECT_SOURCE_DIR}/package/project1-probe.1.in
          ${PROJECT_SOURCE_DIR}/package/probe.txt.in
  COMMENT "The probe's manual page, from its --help")
# Compressed as Debian wants them: the most, with no name or time inside.
configure_file(${PROJECT_SOURCE_DIR}/package/changelog.in ${deb_dir}/changelog @ONLY)
foreach(page project1.1 changelog)
  if(page STREQUAL "changelog")
    set(source ${deb_dir}/changelog)
  else()
    set(source ${PROJECT_SOURCE_DIR}/package/${page})
  endif()
  add_custom_command(OUTPUT ${deb_dir}/${page}.gz
    COMMAND ${GZIP} -9 -n -c ${source} > ${deb_dir}/${page}.gz
    DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(deb_files ALL DEPENDS ${deb_dir}/project1-probe.1.gz ${deb_dir}/project1.1.gz ${deb_dir}/changelog.gz)
install(FILES ${deb_dir}/project1.1.gz ${deb_dir}/project1-probe.1.gz
  DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)

# The archive's README, its paths read from /usr/lib/project1 and the probe
# named as on PATH.
set(README_INSTALLED [[

  Installed by the Debian package project1 in /usr/lib/project1: the paths
  below are relative to that folder. On PATH, project1 starts the host and
  project1-probe the probe (see their manual pages).
]])
set(README_PROBE project1-probe)
configure_file(${PROJECT_SOURCE_DIR}/package/probe.txt.in ${deb_dir}/probe.txt @ONLY)
file(READ ${deb_dir}/probe.txt README_PROBE_SECTION)
configure_file(${PROJECT_SOURCE_DIR}/package/README.txt.in ${deb_dir}/README.txt @ONLY)
install(FILES ${deb_dir}/README.txt ${deb_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/package/copyright
  DESTINATION share/doc/project1 COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "project1 maintainers <maintainers@users.noreply.c-seed-a71bacbc.example>")
# The first line is the summary (CPACK_PACKAGE_DESCRIPTION_SUMMARY).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[project1 is a small GTK 3 window with one button that calls the function
libfunc of the library ../dummylib/libfunction.so (relative to its own
folder) and shows what it returned; a sample library is included.

project1-probe tells, without a display, whether project1 would load a
library and call its libfunc, and why not: a missing dependency or
symbol, the wrong architecture, no such export, a crash or a hang.]])
