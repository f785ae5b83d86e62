# cmake -DSIM=velmo-sim -DOUT=velmo-sim.1 -P man-page.cmake: the man page, made from the program's
# own --version and --help, so that it says what the installed program takes.
execute_process(COMMAND ${SIM} --version OUTPUT_VARIABLE version RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "man page: ${SIM} --version failed")
endif()
execute_process(COMMAND ${SIM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "man page: ${SIM} --help failed")
endif()
# roff: a backslash is written \e, and a line that begins with . or ' is not a request.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
file(WRITE ${OUT} ".TH VELMO-SIM 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
velmo-sim \\- run the velmo1343 reboot-counter firmware on a simulated LPC1343 board
.SH SYNOPSIS
.B velmo-sim
.RI [ OPTIONS ] \" \" [ IMAGE ]
.SH DESCRIPTION
velmo-sim runs an unmodified firmware image (ELF, checksummed flash contents, or Intel HEX) on
an emulated LPC1343 with register-level models of its blocks, a 24xx EEPROM on I2C and an
ST7565 LCD on SSP0, and shows the panel, the LED's error code and the bus traffic. It also
serves the board to GDB (\\fB\\-\\-gdb\\fR), to a browser (\\fB\\-\\-serve\\fR) and to an ISP
flash tool (\\fB\\-\\-isp\\fR).
.SH OPTIONS
.nf
${help}.fi
.SH FILES
.TP
.I share/velmo-sim/examples/
under the install prefix: the reboot-counter image (.elf, .bin, .hex), a GDB start-up file
and a VS Code launch file.
.TP
.I share/doc/velmo-sim/
the README, the guide (docs/), the changelog and the licence.
")
