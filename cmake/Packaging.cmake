# Debian packages through CPack (scripts/package): harkwell, the desktop programs (component
# "desktop"), and harkwell-server, the server as a system service with harkwell-inspect
# (component "server"). Each carries a copyright file and a changelog; dpkg-shlibdeps finds
# their dependencies.
foreach(package harkwell harkwell-server)
  if(package STREQUAL "harkwell")
    set(component desktop)
  else()
    set(component server)
  endif()
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright"
    DESTINATION share/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz"
    DESTINATION share/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# The changelog as Debian wants it: compressed with gzip -9n, so that it is reproducible.
set(VERSION "${PROJECT_VERSION}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog" "${CMAKE_BINARY_DIR}/packaging/changelog"
  @ONLY)
execute_process(COMMAND gzip -9nkf "${CMAKE_BINARY_DIR}/packaging/changelog")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME harkwell)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Harkwell developers <harkwell@ashgrove.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL desktop server)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.ashgrove.example/zomelo/")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME harkwell)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "background music fingerprinter
Harkwell Engine walks a music folder, reads the tags of MP3, AIFF and
MPEG-4 audio files, fingerprints the tracks an analysis server asks for
and uploads one record per track, at low priority and only while the
user is idle. Harkwell, the preferences program, switches the engine on
or off and chooses the music folder.")
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME harkwell-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "analysis and song-identification server for Harkwell
harkwell-server answers the Harkwell engine's host lookup and want
queries, validates and stores uploaded fingerprint records in SQLite or
PostgreSQL, and identifies songs from a few seconds of audio. It runs
as a hardened systemd service and serves Prometheus metrics, health and
readiness. harkwell-inspect shows what the engine sees in a file.")
# The options file is the administrator's: dpkg keeps their changes on upgrade.
file(WRITE "${CMAKE_BINARY_DIR}/packaging/server/conffiles" "/etc/default/harkwell-server\n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA "${CMAKE_BINARY_DIR}/packaging/server/conffiles")
# Binaries stripped in the staging folders (the bundle's too, installed as a folder).
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackageStrip.cmake")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
