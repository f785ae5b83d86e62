# The footprint and speed figures of the guide, written by the bench and never typed:
#   cmake -DMODE=write -DBENCH="velmo-bench|ARG|..." -DFIGURES=docs/figures.md -DSOURCE=. -P figures.cmake
#     runs the bench and writes its table into FIGURES, with the date, the commit and the host;
#   cmake -DMODE=check ... -P figures.cmake
#     runs it again and fails when a line of the committed table above the speed rows (footprint,
#     stack, simulated boot time: what the build alone decides) differs, or when the speed rows
#     and the header are not in the bench's own format (their values depend on the host).
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" BENCH "${BENCH}")
execute_process(COMMAND ${BENCH} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "figures: the bench failed (status ${status}):\n${table}")
endif()
string(REGEX REPLACE "\n$" "" table "${table}")

# (matched with its semicolon stood in for, as the lines are compared below)
set(speed_row "^  (normal boot|absent EEPROM) +[0-9]+\\.[0-9] +[0-9]+\\.[0-9][0-9][0-9] +[0-9]+\\.[0-9]   goal [0-9]+ x(, not met)?@semicolon@ ends: [a-z ,0-9]+$")
set(header_line "^Measured on [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9] UTC at commit ([0-9a-f]+(-dirty)?|unknown), on a host of [0-9]+ logical cores( \\(load average [0-9.]+\\))?\\.$")

if(MODE STREQUAL "write")
  execute_process(COMMAND git -C ${SOURCE} describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE commit RESULT_VARIABLE git_status ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT git_status EQUAL 0 OR commit STREQUAL "")
    set(commit unknown)
  endif()
  string(TIMESTAMP now "%Y-%m-%d %H:%M" UTC)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  # The host's other work shows in the speed rows: its load when they were taken says how much.
  set(load "")
  if(EXISTS /proc/loadavg)
    file(READ /proc/loadavg loadavg)
    string(REGEX MATCH "^[0-9.]+" loadavg "${loadavg}")
    set(load " (load average ${loadavg})")
  endif()
  file(WRITE ${FIGURES} "# Footprint and speed figures

What the footprint and the speed of the image and the simulator are, as the bench measured them.
This page is written by `cmake --build build --target figures` (`bench/figures.cmake` runs
`velmo-bench`); it is not edited by hand. The test `docs.figures_match_the_build` fails when a
footprint, stack or simulated-time line here differs from what the build gives; the speed rows
depend on the host and are checked only for their format.

Measured on ${now} UTC at commit ${commit}, on a host of ${cores} logical cores${load}.

```text
${table}
```
")
  message(STATUS "figures: ${FIGURES} written")
  return()
endif()

if(NOT MODE STREQUAL "check")
  message(FATAL_ERROR "figures: MODE is write or check")
endif()
# As lists of lines: a list would split at a ';' and hold a '[' open, so both are stood in for.
function(lines_of text out)
  string(REPLACE ";" "@semicolon@" text "${text}")
  string(REPLACE "[" "@open@" text "${text}")
  string(REPLACE "]" "@close@" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${FIGURES} committed_text)
lines_of("${committed_text}" committed)
set(in_table OFF)
set(header_found OFF)
set(committed_table "")
foreach(line IN LISTS committed)
  if(line MATCHES "${header_line}")
    set(header_found ON)
  elseif(line STREQUAL "```text")
    set(in_table ON)
  elseif(line STREQUAL "```")
    set(in_table OFF)
  elseif(in_table)
    list(APPEND committed_table "${line}")
  endif()
endforeach()
if(NOT header_found)
  message(FATAL_ERROR "figures: ${FIGURES} has no line 'Measured on DATE UTC at commit C, on a "
                      "host of N logical cores.': run cmake --build build --target figures")
endif()

lines_of("${table}" fresh)
list(LENGTH fresh fresh_count)
list(LENGTH committed_table committed_count)
if(NOT fresh_count EQUAL committed_count)
  message(FATAL_ERROR "figures: ${FIGURES} has ${committed_count} table lines, the bench prints "
                      "${fresh_count}: run cmake --build build --target figures")
endif()
set(in_speed OFF)
set(failures "")
math(EXPR last "${fresh_count} - 1")
foreach(i RANGE ${last})
  list(GET fresh ${i} now_line)
  list(GET committed_table ${i} old_line)
  if(now_line MATCHES "^Simulator speed")
    set(in_speed ON)
  endif()
  if(in_speed AND old_line MATCHES "^  ")
    if(NOT old_line MATCHES "${speed_row}")
      string(APPEND failures "  not the bench's speed row: '${old_line}'\n")
    endif()
  elseif(NOT now_line STREQUAL old_line)
    string(APPEND failures "  committed: '${old_line}'\n  the build: '${now_line}'\n")
  endif()
endforeach()
string(REPLACE "@semicolon@" ";" failures "${failures}")
string(REPLACE "@open@" "[" failures "${failures}")
string(REPLACE "@close@" "]" failures "${failures}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "figures: ${FIGURES} differs from the build; run cmake --build build "
                      "--target figures and commit it:\n${failures}")
endif()
message(STATUS "figures: ${FIGURES} matches the build (${fresh_count} lines)")
