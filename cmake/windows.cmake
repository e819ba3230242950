# Windows-only parts of the build (included from the top CMakeLists.txt).

# Resources of PADRIX.DLL: the version block and the ten bitmaps in res/.
enable_language(RC)
configure_file(${CMAKE_SOURCE_DIR}/res/version.h.in ${CMAKE_BINARY_DIR}/res/version.h @ONLY)
target_sources(padrix PRIVATE ${CMAKE_SOURCE_DIR}/res/padrix.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/res/padrix.rc PROPERTIES
  OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/res/version.h")
target_include_directories(padrix PRIVATE ${CMAKE_BINARY_DIR}/res ${CMAKE_SOURCE_DIR}/res)

# padrix.exe: the command-line tool (CLI11 and nlohmann-json are header-only;
# the Debian headers serve the cross build as well).
# Only those two folders are linked in, so the host's C headers stay out.
if(EXISTS /usr/include/CLI/CLI.hpp)
  set(PADRIX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${PADRIX_HOST_HEADERS})
  foreach(dir CLI nlohmann)
    if(EXISTS /usr/include/${dir} AND NOT EXISTS ${PADRIX_HOST_HEADERS}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${PADRIX_HOST_HEADERS}/${dir} SYMBOLIC)
    endif()
  endforeach()
  add_subdirectory(tools/cli)
  target_include_directories(padrix_cli SYSTEM PRIVATE ${PADRIX_HOST_HEADERS})
  target_link_options(padrix_cli PRIVATE -static -static-libgcc -static-libstdc++)
endif()

if(PADRIX_TESTS)
  add_subdirectory(tests/windows)
endif()
