# The Debian package of the agent for a till: the binary and its window
# module (installed by their own folders' rules into QUILLBOX_INSTALL_DIR),
# the command on the PATH, the menu and autostart entries, the icons and the
# copyright. scripts/package.sh builds what it holds and runs CPack.

# The command points at the binary in its folder: the binary finds its
# window module next to itself, by the path the link resolves to.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(CREATE_LINK ../${QUILLBOX_INSTALL_DIR}/quillbox ${CMAKE_CURRENT_BINARY_DIR}/packaging/quillbox SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/quillbox DESTINATION bin)

# One entry for the menu and for the cashier's session: the agent lives in
# the tray from the start of the session on.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quillbox.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quillbox.desktop DESTINATION /etc/xdg/autostart)
foreach(size 48 64 128 256)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/quillbox-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME quillbox.png)
endforeach()

set(QUILLBOX_PACKAGE_MAINTAINER "Quillbox <packages@quillbox.local>" CACHE STRING "The Debian package's maintainer")
# The licence once, in LICENSE; the copyright file carries it as its
# paragraph's text: each line indented by a space, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUILLBOX_LICENSE_TEXT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX REPLACE "[ \t]+\n" "\n" QUILLBOX_LICENSE_TEXT "${QUILLBOX_LICENSE_TEXT}")
string(STRIP "${QUILLBOX_LICENSE_TEXT}" QUILLBOX_LICENSE_TEXT)
while(QUILLBOX_LICENSE_TEXT MATCHES "\n\n")
  string(REPLACE "\n\n" "\n.\n" QUILLBOX_LICENSE_TEXT "${QUILLBOX_LICENSE_TEXT}")
endwhile()
string(REPLACE "\n" "\n " QUILLBOX_LICENSE_TEXT " ${QUILLBOX_LICENSE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright DESTINATION share/doc/quillbox)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillbox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLBOX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "point-of-sale agent for the till
Quillbox runs on the shop's cashier computer beside the cloud point-of-sale
service. Its local HTTP server forwards the service's web front end to the
backend and answers the point-of-sale pages itself from local databases
while the internet is down, queueing what is made offline for later upload.
It drives the till's hardware: fiscal register, card terminal, scales,
customer display and the alcohol system's transport module.")
# The Qt libraries both binaries link are found by dpkg-shlibdeps; what Qt
# loads at run time is not: the SQLite driver of the databases, the platform
# plugins (libqt6gui6 only recommends them) and the web engine's process that
# renders the window's page. The TLS backends come with libqt6network6,
# which the agent links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins, libqt6webenginecore6-bin")
# The autostart entry is the administrator's to change or switch off: an
# upgrade keeps their edit.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
