# Debian packages: "corvane" (the program, its desktop entry, icons and man page) and
# "corvane-signal" (the server, its man page, systemd unit and config file under /etc).
# `cpack` run in the build folder writes both .deb files into packages/; their
# dependencies come from the binaries' shared libraries (dpkg-shlibdeps).
include(GNUInstallDirs)
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

set(CPACK_PACKAGE_CONTACT "corvane developers <corvane@example.org>")
set(packaging_files ${CMAKE_CURRENT_LIST_DIR}/linux)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

# Man pages made from --help at build time, so that they follow the flags, with the
# description, examples and files of packaging/man/PROGRAM.h2m. Run with an empty
# environment's folders, so that no default shows the build machine's own paths.
function(corvane_man_page program summary)
  set(include_file ${CMAKE_CURRENT_LIST_DIR}/man/${program}.h2m)
  add_custom_command(OUTPUT ${packaging_out}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME --unset=XDG_DATA_HOME --unset=XDG_STATE_HOME
      --unset=STATE_DIRECTORY HOME=/nonexistent
      ${HELP2MAN} --no-info --no-discard-stderr --section=1 --version-string=${PROJECT_VERSION}
      "--name=${summary}" --include=${include_file} --output=${packaging_out}/${program}.1 $<TARGET_FILE:${program}>
    COMMAND ${GZIP} -9nf ${packaging_out}/${program}.1
    DEPENDS ${program} ${include_file}
    VERBATIM)
  add_custom_target(${program}_man_page ALL DEPENDS ${packaging_out}/${program}.1.gz)
  install(FILES ${packaging_out}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
  # Debian wants a changelog and a copyright file in each package's doc folder.
  set(CORVANE_PACKAGE_NAME ${program})
  configure_file(${packaging_files}/changelog ${packaging_out}/${program}/changelog @ONLY)
  add_custom_command(OUTPUT ${packaging_out}/${program}/changelog.gz
    COMMAND ${GZIP} -9nkf ${packaging_out}/${program}/changelog
    DEPENDS ${packaging_out}/${program}/changelog)
  add_custom_target(${program}_changelog ALL DEPENDS ${packaging_out}/${program}/changelog.gz)
  install(FILES ${packaging_out}/${program}/changelog.gz ${packaging_files}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${program} COMPONENT ${program})
endfunction()

corvane_man_page(corvane "use a phone as the mouse and keyboard of this computer")
corvane_man_page(corvane-signal "signaling server that pairs a phone's browser with a corvane desktop")

install(TARGETS corvane-signal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT corvane-signal)
# The server's hardened unit, pointed at the packaged binary; the server reads its settings
# from /etc/corvane-signal/corvane-signal.conf by itself.
file(READ ${CMAKE_CURRENT_LIST_DIR}/server/corvane-signal.service unit)
string(REPLACE "/usr/local/bin/corvane-signal" "/usr/bin/corvane-signal" unit "${unit}")
string(REPLACE "file:///usr/local/share/doc/corvane/self-hosting.md" "man:corvane-signal(1)" unit "${unit}")
file(WRITE ${packaging_out}/corvane-signal.service "${unit}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/server/corvane-signal.service)
install(FILES ${packaging_out}/corvane-signal.service DESTINATION /lib/systemd/system COMPONENT corvane-signal)
install(FILES ${packaging_files}/corvane-signal.conf DESTINATION /etc/corvane-signal COMPONENT corvane-signal)
configure_file(${packaging_files}/corvane-signal.conffiles ${packaging_out}/corvane-signal-control/conffiles COPYONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL corvane corvane-signal)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CORVANE_PACKAGE_NAME corvane)
set(CPACK_DEBIAN_CORVANE_PACKAGE_SECTION utils)
# GStreamer loads its elements at run time, out of dpkg-shlibdeps' sight: webrtcbin, DTLS, SRTP
# and SCTP (bad), the RTP session (good) and ICE (nice). The computed dependencies are added.
set(CPACK_DEBIAN_CORVANE_PACKAGE_DEPENDS "gstreamer1.0-plugins-bad, gstreamer1.0-plugins-good, gstreamer1.0-nice")
set(CPACK_COMPONENT_CORVANE_DESCRIPTION "use a phone as the mouse and keyboard of this computer
A phone opens the share link that corvane shows; its browser then moves the
pointer, clicks, scrolls and types on this desktop over a WebRTC data channel.")
set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_NAME corvane-signal)
set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CORVANE-SIGNAL_PACKAGE_CONTROL_EXTRA ${packaging_out}/corvane-signal-control/conffiles)
set(CPACK_COMPONENT_CORVANE-SIGNAL_DESCRIPTION "signaling server for corvane
Pairs a phone's browser with a corvane desktop over a TLS WebSocket and serves
the phone's page. Runs as the corvane-signal systemd service; settings go in
/etc/corvane-signal/corvane-signal.conf.")
include(CPack)
