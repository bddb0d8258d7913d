# Where `cmake --install` and the Debian package put Corvane (FHS):
#   bin/corvane                            the program
#   share/corvane/                         everything in data/ as shipped (statement files,
#                                          schema scripts)
#   lib/corvane/corvane-update-data        copies those into the data directory, keeping files
#                                          the administrator changed
#   lib/systemd/system/CorvaneSvc.service  the service, run with -datadir=/var/lib/corvane
#   share/doc/corvane/README.md
# The service's data directory is /var/lib/corvane (its StateDirectory); each start of the
# service brings the shipped files there up to date.
include(GNUInstallDirs)

set(CORVANE_SERVICE_DATA_DIR /var/lib/corvane)

install(TARGETS corvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# data/ is filled by the database layer; until it exists there is nothing to ship.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane
        OPTIONAL FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN ".*" EXCLUDE)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/corvane-update-data DESTINATION lib/corvane)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit names the installed program, whose path is known only when installing: cpack
# installs under its own prefix, `cmake --install --prefix` under another.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(CORVANE_EXEC_START \"\${prefix}/${CMAKE_INSTALL_BINDIR}/corvane -datadir=${CORVANE_SERVICE_DATA_DIR}/\")
  set(CORVANE_EXEC_START_PRE \"ExecStartPre=\${prefix}/lib/corvane/corvane-update-data \${prefix}/${CMAKE_INSTALL_DATADIR}/corvane ${CORVANE_SERVICE_DATA_DIR}\")
  set(CORVANE_READ_WRITE_PATHS -${CORVANE_SERVICE_DATA_DIR})
  set(CORVANE_PROTECT_HOME yes)
  set(CORVANE_PRIVATE_TMP yes)
  set(unit \"\$ENV{DESTDIR}\${prefix}/lib/systemd/system/CorvaneSvc.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/CorvaneSvc.service.in \"\${unit}\" @ONLY)
")

# The Debian package: `cpack -G DEB` in the build directory.
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "syslog server with filter rules, log files and databases")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Corvane receives BSD syslog datagrams on UDP, runs them through ordered filter rules "
       "and shows them, appends them to log files or inserts them into databases over ODBC. "
       "It also watches directories for other programs' log files. The package runs it as the "
       "systemd service CorvaneSvc with its data in /var/lib/corvane.")
set(CPACK_PACKAGE_CONTACT "Corvane developers <corvane@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps finds the shared libraries; the maintainer scripts and the data update use
# these.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "init-system-helpers (>= 1.54), adduser, coreutils, mawk | awk, odbcinst, libsqliteodbc")
# Drivers for the server databases a rule may write to.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "odbc-mariadb, odbc-postgresql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/postinst
    ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
