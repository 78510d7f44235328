# The Debian package: `cpack -G DEB` in a build folder gives velarix_<version>_amd64.deb, the
# program installed under /usr with its entries, icon, manual page, copyright and changelog.
include(GNUInstallDirs)

set(VELARIX_PACKAGE_MAINTAINER "Velarix <velarix@example.com>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velarix)
set(package_files ${PROJECT_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${package_files}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${package_files}/changelog @ONLY)
# Debian wants both compressed as hard as gzip goes, without a time stamp inside.
add_custom_command(
  OUTPUT ${package_files}/changelog.gz ${package_files}/velarix.1.gz
  COMMAND gzip -9nc ${package_files}/changelog > ${package_files}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/velarix.1 > ${package_files}/velarix.1.gz
  DEPENDS ${package_files}/changelog ${PROJECT_SOURCE_DIR}/packaging/velarix.1
  VERBATIM)
add_custom_target(package_files ALL
                  DEPENDS ${package_files}/changelog.gz ${package_files}/velarix.1.gz)
install(FILES ${package_files}/copyright ${package_files}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${package_files}/velarix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Files under /etc are the administrator's to change: dpkg keeps such changes on upgrades.
file(WRITE ${package_files}/conffiles "${VELARIX_AUTOSTART_DIR}/velarix.desktop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velarix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELARIX_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "delivers fiscal XML documents to the Tessaly portal")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELARIX_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velarix is a desktop agent for a business that issues Brazilian electronic
fiscal documents (NF-e, NFC-e, CT-e, MDF-e, their events and number voids).
It watches up to thirteen folders and delivers every new, well-formed XML
file once to the accounting portal Tessaly, keeping a history of what was
delivered and a log of every run. Each user of the machine has an agent of
their own, started at login, with settings, log and history in their home.")
# The libraries come from dpkg-shlibdeps (the X11 platform plug-in comes with libqt6gui6);
# https needs the system's trust store.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_files}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
