# Writes harkwell-server.service at install time, so that it names the prefix the server was
# installed under (also with cmake --install --prefix). Under the prefix /usr the options file
# is /etc/default/harkwell-server, as Debian keeps them; elsewhere <prefix>/etc/default/.
set(PREFIX "${CMAKE_INSTALL_PREFIX}")
if(PREFIX STREQUAL "/usr")
  set(etc "/etc")
else()
  set(etc "${PREFIX}/etc")
endif()
set(ENVIRONMENT_FILE "${etc}/default/harkwell-server")
set(STATE_FOLDER "/var/lib/harkwell-server")
set(DOC_FOLDER "${PREFIX}/share/doc/harkwell-server")
set(unit "$ENV{DESTDIR}${PREFIX}/lib/systemd/system/harkwell-server.service")
configure_file("${HARKWELL_SOURCE_DIR}/server/systemd/harkwell-server.service.in" "${unit}" @ONLY)
message(STATUS "Installing: ${unit}")
set(options "$ENV{DESTDIR}${ENVIRONMENT_FILE}")
configure_file("${HARKWELL_SOURCE_DIR}/server/systemd/harkwell-server.default" "${options}"
  COPYONLY)
message(STATUS "Installing: ${options}")
