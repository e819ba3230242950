# Version, install rules and packages.
#
# Run at the end of the top-level directory (deferred), when every target of
# the build exists, so that it installs what this build made: on Linux the
# library, its development files, the plug-in libraries and the tools; on
# Windows the DLLs, the import library and the module definition file.
#
#   cmake --install build --prefix DIR     the layout below under DIR
#   cpack --config build/CPackConfig.cmake Debian packages (Linux), a zip (Windows)
#
# Linux layout (GNUInstallDirs; every path relative to the prefix):
#   include/padrix.h, padrix_version.h, padrix_tcp.h, padrix_vcb.h      component dev
#   lib*/libpadrix.so.1.0.0, libpadrix.so.1                               component runtime
#   lib*/libpadrix.so, lib*/pkgconfig/padrix.pc, lib*/cmake/padrix/       component dev
#   lib*/padrix/libpadrix_tcp.so, libpadrix_vcb_file.so                   component runtime
#   share/padrix/PADRIX.INI, PURSE.INI, PADRIX-VCB.TXT (examples)         component runtime
#   bin/padrix, pinpad-sim, padrix-profilegen, share/padrix/cards/        component tools
#   share/doc/padrix/ (reference, testing guide, example hosts)           component dev
#   lib/python3/dist-packages/padrix/ (the Python package)                component python
#
# Windows zip: the binaries in x86/ (or x64/ for a 64-bit build), the header,
# definition file, examples and configuration beside them (cmake/bindings.cmake
# adds the other build's binaries and Padrix.Net when packaging).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PADRIX_SOVERSION ${PROJECT_VERSION_MAJOR})

# ---------------------------------------------------------------- version
configure_file(${CMAKE_SOURCE_DIR}/cmake/padrix_version.h.in
  ${CMAKE_BINARY_DIR}/include/padrix_version.h @ONLY)
target_include_directories(padrix_objects PUBLIC ${CMAKE_BINARY_DIR}/include)
target_include_directories(padrix_static PUBLIC ${CMAKE_BINARY_DIR}/include)
foreach(t pinpad-sim padrix_fuzz_code padrix_fuzz_lib)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_BINARY_DIR}/include)
  endif()
endforeach()

# The installed target finds the header where it is installed, not in the
# source tree.
set_target_properties(padrix PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
  "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include;${CMAKE_BINARY_DIR}/include>")

set(PADRIX_EXAMPLE_CONFIG
  ${CMAKE_SOURCE_DIR}/examples/config/PADRIX.INI
  ${CMAKE_SOURCE_DIR}/examples/config/PURSE.INI
  ${CMAKE_SOURCE_DIR}/examples/config/PADRIX-VCB.TXT)

if(WIN32)
  # ------------------------------- Windows: a folder for the binaries
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PADRIX_WIN_ARCH x64)
  else()
    set(PADRIX_WIN_ARCH x86)
  endif()
  install(TARGETS padrix RUNTIME DESTINATION ${PADRIX_WIN_ARCH} COMPONENT runtime)
  # The import library for hosts: their __stdcall references mapped to the
  # undecorated exports (the linker's own PADRIX.lib has only the latter).
  find_program(PADRIX_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool dlltool REQUIRED)
  set(PADRIX_IMPORT_LIB ${CMAKE_BINARY_DIR}/import/PADRIX.lib)
  add_custom_command(OUTPUT ${PADRIX_IMPORT_LIB}
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${PADRIX_DLLTOOL}
      -DDEF=${CMAKE_SOURCE_DIR}/src/api/padrix.def "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:padrix_objects>,|>"
      -DOUT_DEF=${CMAKE_BINARY_DIR}/import/padrix-stdcall.def -DOUT_LIB=${PADRIX_IMPORT_LIB}
      -P ${CMAKE_SOURCE_DIR}/cmake/import-library.cmake
    DEPENDS padrix $<TARGET_OBJECTS:padrix_objects> ${CMAKE_SOURCE_DIR}/src/api/padrix.def
      ${CMAKE_SOURCE_DIR}/cmake/import-library.cmake
    VERBATIM)
  add_custom_target(padrix_import_lib ALL DEPENDS ${PADRIX_IMPORT_LIB})
  install(FILES ${PADRIX_IMPORT_LIB} DESTINATION ${PADRIX_WIN_ARCH} COMPONENT dev)
  install(TARGETS padrix_tcp padrix_vcb_file RUNTIME DESTINATION ${PADRIX_WIN_ARCH} COMPONENT runtime)
  install(FILES include/padrix.h ${CMAKE_BINARY_DIR}/include/padrix_version.h
    src/api/padrix.def DESTINATION . COMPONENT dev)
  if(TARGET padrix_cli)
    install(TARGETS padrix_cli RUNTIME DESTINATION ${PADRIX_WIN_ARCH} COMPONENT tools)
  endif()
  # The example PURSE.INI names the Linux driver; the zip's names the DLL
  # beside it.
  file(READ ${CMAKE_SOURCE_DIR}/examples/config/PURSE.INI PADRIX_PURSE_INI)
  string(REGEX REPLACE "\nDriver32=[^\n]*" "\nDriver32=PADRIX_VCB_FILE.DLL" PADRIX_PURSE_INI
    "${PADRIX_PURSE_INI}")
  file(WRITE ${CMAKE_BINARY_DIR}/win-config/PURSE.INI "${PADRIX_PURSE_INI}")
  list(FILTER PADRIX_EXAMPLE_CONFIG EXCLUDE REGEX "/PURSE\\.INI$")
  install(FILES ${PADRIX_EXAMPLE_CONFIG} ${CMAKE_BINARY_DIR}/win-config/PURSE.INI
    DESTINATION . COMPONENT runtime)
  install(FILES examples/windows/README.txt examples/host.c docs/api.md DESTINATION . COMPONENT dev)
  include(${CMAKE_SOURCE_DIR}/cmake/bindings.cmake)

  set(CPACK_GENERATOR ZIP)
  if(PADRIX_WIN_ARCH STREQUAL x64)
    set(CPACK_PACKAGE_FILE_NAME padrix-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME padrix-${PROJECT_VERSION}-win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  # ---------------------------------------------------------------- Linux
  set(PADRIX_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/padrix)
  set(PADRIX_DATA_DIR ${CMAKE_INSTALL_DATADIR}/padrix)
  set(PADRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/padrix)

  set_target_properties(padrix PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PADRIX_SOVERSION})
  install(TARGETS padrix EXPORT padrixTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(TARGETS padrix_tcp padrix_vcb_file
    LIBRARY DESTINATION ${PADRIX_PLUGIN_DIR} COMPONENT runtime NAMELINK_SKIP)
  install(FILES include/padrix.h ${CMAKE_BINARY_DIR}/include/padrix_version.h
    plugins/tcp/padrix_tcp.h plugins/vcb/padrix_vcb.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  install(FILES ${PADRIX_EXAMPLE_CONFIG} DESTINATION ${PADRIX_DATA_DIR} COMPONENT runtime)

  # pkg-config: paths relative to the file's own place, so that the tree
  # can be moved (or unpacked under another root) as a whole.
  file(RELATIVE_PATH PADRIX_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
  string(REGEX REPLACE "/$" "" PADRIX_PC_PREFIX "${PADRIX_PC_PREFIX}")
  file(RELATIVE_PATH PADRIX_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
  file(RELATIVE_PATH PADRIX_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
  file(RELATIVE_PATH PADRIX_PC_DATADIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_DATADIR})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/padrix.pc.in ${CMAKE_BINARY_DIR}/padrix.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/padrix.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

  # CMake package: find_package(padrix) gives padrix::padrix.
  install(EXPORT padrixTargets NAMESPACE padrix:: DESTINATION ${PADRIX_CMAKE_DIR} COMPONENT dev)
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/padrixConfig.cmake.in
    ${CMAKE_BINARY_DIR}/padrixConfig.cmake INSTALL_DESTINATION ${PADRIX_CMAKE_DIR}
    PATH_VARS CMAKE_INSTALL_INCLUDEDIR PADRIX_PLUGIN_DIR PADRIX_DATA_DIR)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/padrixConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/padrixConfig.cmake ${CMAKE_BINARY_DIR}/padrixConfigVersion.cmake
    DESTINATION ${PADRIX_CMAKE_DIR} COMPONENT dev)

  install(FILES docs/api.md docs/testing-with-pinpad-sim.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
  install(FILES examples/host.c examples/host.py examples/host_ctypes.py examples/CMakeLists.txt examples/Makefile
    examples/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
  install(FILES examples/sim/swipe-pin.json examples/sim/chip.json examples/sim/purse.json examples/sim/purse-debit.json
    examples/sim/purse-sam.json DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/sim COMPONENT dev)
  install(PROGRAMS examples/sim/run-with-sim.sh
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/sim COMPONENT dev)

  # The tools, built only with the tools and tests.
  foreach(tool padrix_cli pinpad-sim padrix_profilegen)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    endif()
  endforeach()
  if(TARGET pinpad-sim)
    install(DIRECTORY sim/cards/ DESTINATION ${PADRIX_DATA_DIR}/cards COMPONENT tools
      FILES_MATCHING PATTERN "*.json" PATTERN "*.txt")
    # The guides pinpad-sim --help and padrix replay --help point to.
    install(FILES sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/sim COMPONENT tools)
    install(FILES docs/field-replay.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT tools)
  endif()

  # Manual pages made from the tools' --help by help2man (scripts/setup.sh
  # installs it); without it the build says so and ships none.
  find_program(PADRIX_HELP2MAN help2man)
  find_program(PADRIX_GZIP gzip)
  if(PADRIX_HELP2MAN AND PADRIX_GZIP)
    set(PADRIX_MAN_PAGES)
    foreach(pair "padrix_cli|padrix|drive a PIN-pad through the padrix library"
                 "pinpad-sim|pinpad-sim|a simulated PIN-pad on a pseudo-terminal or TCP port")
      string(REPLACE "|" ";" pair "${pair}")
      list(GET pair 0 target)
      list(GET pair 1 name)
      list(GET pair 2 summary)
      if(NOT TARGET ${target})
        continue()
      endif()
      set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
      add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${PADRIX_HELP2MAN} --no-info --no-discard-stderr --section=1
          --name=${summary} --output=${page} $<TARGET_FILE:${target}>
        COMMAND ${PADRIX_GZIP} -9nf ${page}
        DEPENDS ${target}
        VERBATIM)
      list(APPEND PADRIX_MAN_PAGES ${page}.gz)
    endforeach()
    add_custom_target(padrix_man_pages ALL DEPENDS ${PADRIX_MAN_PAGES})
    install(FILES ${PADRIX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  else()
    message(STATUS "help2man not found: no manual pages (scripts/setup.sh installs it)")
  endif()

  include(${CMAKE_SOURCE_DIR}/cmake/bindings.cmake)

  # ------------------------------------------------------ Debian packages
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  if(TARGET pinpad-sim)
    list(APPEND CPACK_COMPONENTS_ALL tools)
  endif()
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libpadrix${PADRIX_SOVERSION})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "PIN-pad driver library\n"
    "libpadrix drives a serial PIN-pad (display, keys, PIN entry, magnetic stripe,\n"
    "chip card, SAMs) for point-of-sale programs, with card acquisition, a small EMV\n"
    "kernel and a stored-value purse. Also the TCP serial transport and the\n"
    "file-based purse back-office driver.")
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libpadrix-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libpadrix${PADRIX_SOVERSION} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "pkg-config")
  string(CONCAT CPACK_COMPONENT_DEV_DESCRIPTION
    "PIN-pad driver library: development files\n"
    "Header, pkg-config file and CMake package (find_package(padrix) gives\n"
    "padrix::padrix), the API reference and example host programs.")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME padrix-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libpadrix${PADRIX_SOVERSION} (= ${PROJECT_VERSION})")
  string(CONCAT CPACK_COMPONENT_TOOLS_DESCRIPTION
    "PIN-pad driver library: command-line tool and PIN-pad simulator\n"
    "padrix reaches every capability of the library by hand; pinpad-sim simulates\n"
    "the PIN-pad with its cards and SAMs on a pseudo-terminal or a TCP port;\n"
    "padrix-profilegen makes signed card profiles for the simulator.")
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
endif()

set(CPACK_PACKAGE_NAME padrix)
set(CPACK_PACKAGE_VENDOR padrix)
set(CPACK_PACKAGE_CONTACT "padrix maintainers <padrix@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The packages and the zip ship stripped programs and libraries.
set(CPACK_STRIP_FILES ON)
include(CPack)
