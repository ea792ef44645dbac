# Turns the module's one source of texts (resources/strings.def: lines STRING(id, "text") with C
# string escapes) into the STRINGTABLE of a Windows resource script.
#   cmake -DINPUT=resources/strings.def -DOUTPUT=strings.rc -P strings_to_rc.cmake
# The texts are UTF-8 (plain ASCII today); the script is compiled as code page 65001.
cmake_minimum_required(VERSION 3.20)
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "strings_to_rc: INPUT and OUTPUT are needed")
endif()

file(READ "${INPUT}" content)
# CMake's lists split on ';' and bracket pairs: park those characters while the lines are lists.
string(REPLACE ";" "@SEMI@" content "${content}")
string(REPLACE "[" "@OPEN@" content "${content}")
string(REPLACE "]" "@CLOSE@" content "${content}")
string(REPLACE "\r" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")

set(table "")
set(seen "")
set(lineNumber 0)
foreach(line IN LISTS lines)
  math(EXPR lineNumber "${lineNumber} + 1")
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "" OR stripped MATCHES "^//")
    continue()
  endif()
  if(NOT stripped MATCHES "^STRING\\( *(-?[0-9]+) *, *\"(.*)\" *\\)$")
    message(FATAL_ERROR "${INPUT}:${lineNumber}: not a STRING(id, \"text\") line")
  endif()
  set(id "${CMAKE_MATCH_1}")
  set(text "${CMAKE_MATCH_2}")
  # Resource numbers are 16 bits: a negative status is the number's low 16 bits.
  math(EXPR id "(${id}) & 65535")
  if(id IN_LIST seen)
    message(FATAL_ERROR "${INPUT}:${lineNumber}: string ${id} is defined twice")
  endif()
  list(APPEND seen ${id})
  # C escapes carry over to resource scripts except the quote, which is doubled there.
  string(REPLACE "\\\"" "\"\"" text "${text}")
  string(APPEND table "  ${id}, \"${text}\"\n")
endforeach()

string(REPLACE "@SEMI@" ";" table "${table}")
string(REPLACE "@OPEN@" "[" table "${table}")
string(REPLACE "@CLOSE@" "]" table "${table}")

set(out "// Generated from ${INPUT}; edit that file instead.\n#pragma code_page(65001)\n\nSTRINGTABLE\nBEGIN\n${table}END\n")
# Rewrite only on change, so that the resources are not rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${out}")
