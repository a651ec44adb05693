# Installation beyond the two programs: the manual page, the examples, and a
# Debian package of all of it.
#
#   cmake --install build --prefix /usr/local
#   (cd build && cpack -G DEB)          # builds tessctl_<version>_<arch>.deb

include(GNUInstallDirs)

# Adding to the package (scripts/package builds it and fails on any lintian
# error or warning):
# - a program: install(TARGETS) in CMakeLists.txt; its manual page below,
#   gzip -9 -n compressed like the others, into ${TESS_MAN_DIR};
# - its bash completion: a function and a complete line in completion/tessctl,
#   and its name in TESS_COMPLETED_PROGRAMS;
# - a run-time dependency that dpkg-shlibdeps cannot see (a plug-in, a
#   program it runs): append it, comma-separated, to CPACK_DEBIAN_PACKAGE_DEPENDS;
# - anything under /usr/share/doc/tessctl: install into ${CMAKE_INSTALL_DOCDIR}.

set(TESS_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/tessctl.1)
set(TESS_MAN_DIR ${CMAKE_INSTALL_MANDIR}/man1)

# Installed manual pages are compressed, as the distribution does it; the
# page for tessctl-sim is the same page under its second name.
find_program(TESS_GZIP gzip)
if(TESS_GZIP)
  set(TESS_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/tessctl.1.gz)
  add_custom_command(
    OUTPUT ${TESS_MAN_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${TESS_GZIP} -9 -n -c ${TESS_MAN_PAGE} > ${TESS_MAN_GZ}
    DEPENDS ${TESS_MAN_PAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(tessctl-man ALL DEPENDS ${TESS_MAN_GZ})
  set(TESS_MAN_INSTALLED ${TESS_MAN_GZ})
  set(TESS_MAN_ALIAS tessctl-sim.1.gz)
  set(TESS_MAN_TARGET tessctl.1.gz)
else()
  set(TESS_MAN_INSTALLED ${TESS_MAN_PAGE})
  set(TESS_MAN_ALIAS tessctl-sim.1)
  set(TESS_MAN_TARGET tessctl.1)
endif()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
file(CREATE_LINK ${TESS_MAN_TARGET} ${CMAKE_CURRENT_BINARY_DIR}/man/${TESS_MAN_ALIAS} SYMBOLIC)

install(FILES ${TESS_MAN_INSTALLED} ${CMAKE_CURRENT_BINARY_DIR}/man/${TESS_MAN_ALIAS}
        DESTINATION ${TESS_MAN_DIR})

# tessctl-scan's own page, compressed the same way.
set(TESS_SCAN_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/tessctl-scan.1)
if(TESS_GZIP)
  set(TESS_SCAN_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/tessctl-scan.1.gz)
  add_custom_command(
    OUTPUT ${TESS_SCAN_MAN_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${TESS_GZIP} -9 -n -c ${TESS_SCAN_MAN_PAGE} > ${TESS_SCAN_MAN_GZ}
    DEPENDS ${TESS_SCAN_MAN_PAGE}
    COMMENT "Compressing tessctl-scan's manual page"
    VERBATIM)
  add_custom_target(tessctl-scan-man ALL DEPENDS ${TESS_SCAN_MAN_GZ})
  install(FILES ${TESS_SCAN_MAN_GZ} DESTINATION ${TESS_MAN_DIR})
else()
  install(FILES ${TESS_SCAN_MAN_PAGE} DESTINATION ${TESS_MAN_DIR})
endif()

# The sample bands: a still one and a living one.
set(TESS_EXAMPLES_DIR ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/examples/band.scene ${CMAKE_CURRENT_SOURCE_DIR}/examples/live.scene
        DESTINATION ${TESS_EXAMPLES_DIR})

# Debian package. The summary is the first line of its description,
# CPACK_DEBIAN_PACKAGE_DESCRIPTION the rest.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TESSCTL developers")
set(TESS_MAINTAINER "TESSCTL developers <tessctl-devel@lists.tessctl.invalid>")
set(CPACK_PACKAGE_CONTACT "${TESS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line control of a Tessaro PC radio receiver")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories as the distribution has them, whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESS_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tessctl finds a Tessaro receiver (an internal ISA card or an external unit
on a serial port), identifies the model, tunes it and sets its mode, volume,
attenuator, mute, power, BFO offset and IF shift, reads the signal strength
and exits with it, so that a script can test it.

tessctl-sim runs the same program on an emulated PC with a virtual
receiver and an optional virtual band of stations; it needs no hardware.

tessctl-scan sweeps a band on one held-open receiver, lists the stations
it hears, and writes the levels as CSV (also in the layout band-scan
heat-map tools read) and as spectrum and waterfall pictures.

tessctl-mem keeps the memory channels, and imports and exports the lists
of the common radio-programming tool and SDR receiver program.")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3")
# tessctl-scan's pictures: PLplot loads its cairo drivers (PNG, SVG) at run
# time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "plplot-driver-cairo")
# tessctld's web panel adds nothing at run time: Boost.Beast, Asio and
# nlohmann-json (build dependencies, see scripts/deps) are header-only, and
# the page is built into the program.

# ---- Files every Debian package has, and the service ----------------------
# The copyright file (machine-readable) and the changelog, compressed.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(TESS_GZIP)
  set(TESS_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(
    OUTPUT ${TESS_CHANGELOG_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/debian
    COMMAND ${TESS_GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog > ${TESS_CHANGELOG_GZ}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
    VERBATIM)
  add_custom_target(tessctl-changelog ALL DEPENDS ${TESS_CHANGELOG_GZ})
  install(FILES ${TESS_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# The README with its pictures beside it: the installed copy names them
# without the checkout's doc/ folder.
file(GLOB TESS_README_PICTURES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/doc/*.png ${CMAKE_CURRENT_SOURCE_DIR}/doc/*.svg)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/README.md TESS_README)
string(REPLACE "](doc/" "](" TESS_README "${TESS_README}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/doc/README.md "${TESS_README}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/README.md ${TESS_README_PICTURES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Bash completion: one file, a link of each program's name to it.
set(TESS_COMPLETED_PROGRAMS tessctl-sim tessctld tessctl-scan tessctl-mem)
set(TESS_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/completion/tessctl DESTINATION ${TESS_COMPLETION_DIR})
foreach(program ${TESS_COMPLETED_PROGRAMS})
  file(CREATE_LINK tessctl ${CMAKE_CURRENT_BINARY_DIR}/completion-${program} SYMBOLIC)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/completion-${program} DESTINATION ${TESS_COMPLETION_DIR}
          RENAME ${program})
endforeach()
# tessctld's systemd unit, installed but not enabled.
set(TESS_TESSCTLD_PATH ${CMAKE_INSTALL_FULL_BINDIR}/tessctld)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/systemd/tessctld.service.in
               ${CMAKE_CURRENT_BINARY_DIR}/systemd/tessctld.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/systemd/tessctld.service DESTINATION lib/systemd/system)
# The lock directory, made at boot (host/lock.h), and at once on install.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/systemd/tessctl.tmpfiles DESTINATION lib/tmpfiles.d RENAME tessctl.conf)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

# tessctld's manual page, compressed like the other.
set(TESS_DAEMON_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/tessctld.1)
if(TESS_GZIP)
  set(TESS_DAEMON_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/tessctld.1.gz)
  add_custom_command(
    OUTPUT ${TESS_DAEMON_MAN_GZ}
    COMMAND ${TESS_GZIP} -9 -n -c ${TESS_DAEMON_MAN_PAGE} > ${TESS_DAEMON_MAN_GZ}
    DEPENDS ${TESS_DAEMON_MAN_PAGE}
    COMMENT "Compressing tessctld's manual page"
    VERBATIM)
  add_custom_target(tessctld-man ALL DEPENDS ${TESS_DAEMON_MAN_GZ})
  install(FILES ${TESS_DAEMON_MAN_GZ} DESTINATION ${TESS_MAN_DIR})
else()
  install(FILES ${TESS_DAEMON_MAN_PAGE} DESTINATION ${TESS_MAN_DIR})
endif()

# tessctl-mem's manual page (it uses tbl), compressed like the others.
set(TESS_MEM_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/tessctl-mem.1)
if(TESS_GZIP)
  set(TESS_MEM_MAN_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/tessctl-mem.1.gz)
  add_custom_command(
    OUTPUT ${TESS_MEM_MAN_GZ}
    COMMAND ${TESS_GZIP} -9 -n -c ${TESS_MEM_MAN_PAGE} > ${TESS_MEM_MAN_GZ}
    DEPENDS ${TESS_MEM_MAN_PAGE}
    COMMENT "Compressing tessctl-mem's manual page"
    VERBATIM)
  add_custom_target(tessctl-mem-man ALL DEPENDS ${TESS_MEM_MAN_GZ})
  install(FILES ${TESS_MEM_MAN_GZ} DESTINATION ${TESS_MAN_DIR})
else()
  install(FILES ${TESS_MEM_MAN_PAGE} DESTINATION ${TESS_MAN_DIR})
endif()
