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
# Included at the end of the top-level CMakeLists.txt, once every target is
# known: the probe is packed only if its target exists.

install(TARGETS project1 RUNTIME DESTINATION dummy)
# The DLL's import library is for linking against it; the host does not.
install(TARGETS libfunction
  RUNTIME DESTINATION dummylib
  LIBRARY DESTINATION dummylib
  ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)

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
  set(README_NEEDS "GTK 3 (on Debian and Ubuntu: apt install libgtk-3-0).")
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
set(README_PROBE_LINE "")
set(README_PROBE_SECTION "")
if(TARGET probe)
  install(TARGETS probe probe_worker RUNTIME DESTINATION probe)
  if(TARGET probe_inspect)
    install(TARGETS probe_inspect RUNTIME DESTINATION probe)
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
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)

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
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
