# Makes the import library of PADRIX.DLL that __stdcall callers link with.
#
# The exports are undecorated names (padrix.def), but a C or C++ host that
# includes padrix.h refers to them by their __stdcall names (_PP_iOpen@0).
# This script reads those names from the library's object files, writes a
# definition file with them and the ordinals of padrix.def, and has dlltool
# make an import library that maps each decorated name to the undecorated
# export (--kill-at). x86-64 has one calling convention and no decoration:
# there the names are the exports' own.
#
#   cmake -DNM=... -DDLLTOOL=... -DDEF=padrix.def -DOBJECTS="a.obj|b.obj"
#         -DOUT_DEF=... -DOUT_LIB=... -P import-library.cmake
foreach(var NM DLLTOOL DEF OBJECTS OUT_DEF OUT_LIB)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "import-library.cmake: ${var} is not set")
  endif()
endforeach()

file(STRINGS ${DEF} def_lines REGEX "@[0-9]+")
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
execute_process(COMMAND ${NM} -g --defined-only ${OBJECTS}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "import-library.cmake: ${NM} failed")
endif()

set(out "LIBRARY PADRIX.DLL\nEXPORTS\n")
foreach(line ${def_lines})
  string(REGEX MATCH "([A-Za-z_0-9]+)[ \t]+@([0-9]+)" _ "${line}")
  set(name ${CMAKE_MATCH_1})
  set(ordinal ${CMAKE_MATCH_2})
  string(REGEX MATCH " T _${name}(@[0-9]+)" found "${symbols}")
  set(decoration "${CMAKE_MATCH_1}")
  if(NOT found)
    string(FIND "${symbols}" " T ${name}\n" plain)
    if(plain EQUAL -1)
      message(FATAL_ERROR "import-library.cmake: no __stdcall definition of ${name}")
    endif()
  endif()
  string(APPEND out "    ${name}${decoration} @${ordinal}\n")
endforeach()
file(WRITE ${OUT_DEF} "${out}")

execute_process(COMMAND ${DLLTOOL} --kill-at -d ${OUT_DEF} -D PADRIX.DLL -l ${OUT_LIB}
  RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
  message(FATAL_ERROR "import-library.cmake: ${DLLTOOL} failed")
endif()
