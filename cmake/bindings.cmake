# Install rules of the language bindings (included from cmake/install.cmake).
#
# Linux: the Python package `padrix` (python/padrix) in lib/python3/dist-packages
# with its distribution metadata (the pytest plugin's entry point), component
# python, Debian package python3-padrix. It carries a copy of padrix.h, from
# which it reads the result codes.
#
# Windows zip: when it is made (cpack), the binaries of the other Windows
# build and Padrix.Net are added from the folders named by the environment:
#   PADRIX_WIN64_BUILD_DIR   a 64-bit build (build-win64): its binaries in x64/
#   PADRIX_DOTNET_DIR        Padrix.Net built by dotnet/build.sh: dotnet/

if(WIN32)
  install(CODE [[
    set(dest "${CMAKE_INSTALL_PREFIX}")
    set(w64 "$ENV{PADRIX_WIN64_BUILD_DIR}")
    if(w64 AND EXISTS "${w64}/PADRIX.DLL")
      file(INSTALL "${w64}/PADRIX.DLL" "${w64}/import/PADRIX.lib" "${w64}/plugins/tcp/PADRIX_TCP.DLL"
        "${w64}/plugins/vcb/PADRIX_VCB_FILE.DLL" DESTINATION "${dest}/x64")
      if(EXISTS "${w64}/tools/cli/padrix.exe")
        file(INSTALL "${w64}/tools/cli/padrix.exe" DESTINATION "${dest}/x64")
      endif()
    endif()
    set(net "$ENV{PADRIX_DOTNET_DIR}")
    if(net AND EXISTS "${net}/Padrix.Net.dll")
      file(INSTALL "${net}/Padrix.Net.dll" "${net}/Padrix.Net.xml" "${net}/padrix-sale.exe"
        DESTINATION "${dest}/dotnet")
    endif()
  ]] COMPONENT runtime)
  return()
endif()

set(PADRIX_PYTHON_DIR lib/python3/dist-packages)
file(GLOB PADRIX_PYTHON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/padrix/*.py)
install(FILES ${PADRIX_PYTHON_SOURCES} ${CMAKE_SOURCE_DIR}/python/padrix/py.typed
  ${CMAKE_SOURCE_DIR}/include/padrix.h
  DESTINATION ${PADRIX_PYTHON_DIR}/padrix COMPONENT python)
set(PADRIX_DIST_INFO ${CMAKE_BINARY_DIR}/python/padrix-${PROJECT_VERSION}.dist-info)
file(WRITE ${PADRIX_DIST_INFO}/METADATA
  "Metadata-Version: 2.1\nName: padrix\nVersion: ${PROJECT_VERSION}\n"
  "Summary: Python binding of the padrix PIN-pad library, with pinpad-sim for tests\n")
file(WRITE ${PADRIX_DIST_INFO}/entry_points.txt "[pytest11]\npadrix = padrix.pytest_plugin\n")
file(WRITE ${PADRIX_DIST_INFO}/top_level.txt "padrix\n")
file(WRITE ${PADRIX_DIST_INFO}/INSTALLER "dpkg\n")
install(DIRECTORY ${PADRIX_DIST_INFO} DESTINATION ${PADRIX_PYTHON_DIR} COMPONENT python)
install(FILES ${CMAKE_SOURCE_DIR}/docs/python.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-padrix COMPONENT python)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-padrix)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libpadrix${PADRIX_SOVERSION} (= ${PROJECT_VERSION}), python3 (>= 3.9)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "padrix-tools (= ${PROJECT_VERSION}), python3-pytest")
string(CONCAT CPACK_COMPONENT_PYTHON_DESCRIPTION
  "PIN-pad driver library: Python binding\n"
  "The padrix package drives the PIN-pad from Python (ctypes on libpadrix.so.1):\n"
  "a Pinpad object with one method per export, Python values and exceptions,\n"
  "padrix.sim to run pinpad-sim, and a pytest plugin with a pinpad fixture.")
