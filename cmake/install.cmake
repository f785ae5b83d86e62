# cmake --install: velmo-sim, its man page, the guide and the example image under the prefix;
# CPack (cpack -G DEB in the build folder) makes the same tree into a Debian package.
include(GNUInstallDirs)
# By the program's name, as the package is called, not the project's.
set(VELMO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/velmo-sim)

set(VELMO_MAN_PAGE ${CMAKE_BINARY_DIR}/velmo-sim.1)
add_custom_command(OUTPUT ${VELMO_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -DSIM=$<TARGET_FILE:velmo-sim> -DOUT=${VELMO_MAN_PAGE}
    -P ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
  DEPENDS velmo-sim ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
  COMMENT "Writing the man page from velmo-sim --help"
  VERBATIM)
add_custom_target(velmo-sim-man ALL DEPENDS ${VELMO_MAN_PAGE})

install(TARGETS velmo-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VELMO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${VELMO_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${VELMO_DOC_DIR}/docs)
set(VELMO_EXAMPLES_DIR ${CMAKE_INSTALL_DATADIR}/velmo-sim/examples)
install(FILES ${VELMO_FIRMWARE_ELF} ${VELMO_FIRMWARE_BIN} ${VELMO_FIRMWARE_DIR}/reboot-counter.hex
  docs/velmo.gdbinit docs/vscode-launch.json
  DESTINATION ${VELMO_EXAMPLES_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo-sim)
set(CPACK_PACKAGE_VENDOR "velmo1343")
set(CPACK_PACKAGE_CONTACT "velmo1343 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "simulator of the velmo1343 board (LPC1343, EEPROM, LCD) that runs its firmware image")
# Debian orders 0.2.0~dev before 0.2.0, as the project's -dev suffix means.
string(REPLACE "-" "~" VELMO_DEB_SUFFIX "${VELMO_VERSION_SUFFIX}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}${VELMO_DEB_SUFFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The shared libraries velmo-sim links (Unicorn, libdw, libpng, civetweb, ...) become the
# package's dependencies through dpkg-shlibdeps, so apt installs them with it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
include(CPack)
