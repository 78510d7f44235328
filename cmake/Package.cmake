# The Debian package: `cpack -G DEB` in a build folder gives velarix_<version>_amd64.deb, the
# program installed under /usr with its menu entry, icons, AppStream metainfo, manual page,
# copyright, changelog and an example autostart entry (scripts/package.sh). The package's version
# is the project's; the changelog's top entry must name it.
include(GNUInstallDirs)

set(VELARIX_PACKAGE_MAINTAINER "Velarix <velarix@example.com>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
if(NOT VELARIX_PACKAGE_MAINTAINER MATCHES "^[^<>,]*[^<>, ] <[^<>@ ]+@[^<> ]+>$")
  message(FATAL_ERROR "VELARIX_PACKAGE_MAINTAINER must read \"Name <address>\", not "
                      "\"${VELARIX_PACKAGE_MAINTAINER}\"")
endif()

# The top entry: "velarix (<version>) <distribution>; urgency=<urgency>", its changes, then a
# trailer " -- <maintainer>  <date as in RFC 5322>". Its date dates the manual page and the
# release in the metainfo, and scripts/package.sh takes the package's file times from it.
file(READ ${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
if(NOT changelog MATCHES "^velarix \\(([^) ]+)\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with \"velarix (<version>) \"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR
    "packaging/changelog's top entry is for version ${CMAKE_MATCH_1}, but the project's version "
    "(project() in CMakeLists.txt) is ${PROJECT_VERSION}: add an entry for ${PROJECT_VERSION} "
    "at the top of packaging/changelog")
endif()
if(NOT changelog MATCHES
   "\n -- [^\n]*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: the top entry has no trailer line "
                      "\" -- name <address>  Sat, 12 Dec 2026 12:00:00 +0000\"")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(month_names January February March April May June July August September October November
                December)
list(FIND months "${CMAKE_MATCH_2}" month)
if(month LESS 0)
  message(FATAL_ERROR "packaging/changelog: the top entry's date has no month \"${CMAKE_MATCH_2}\"")
endif()
list(GET month_names ${month} month_name)
math(EXPR month "${month} + 1")
if(month LESS 10)
  set(month 0${month})
endif()
if(day MATCHES "^[0-9]$")
  set(day 0${day})
endif()
set(VELARIX_MANUAL_DATE "${month_name} ${year}")
set(VELARIX_RELEASE_DATE "${year}-${month}-${day}")
# The AppStream component ID, reverse-DNS as AppStream wants it; the menu entry keeps the name
# velarix.desktop, which the program's own entries and Qt's Wayland application ID use.
set(VELARIX_COMPONENT_ID br.com.velarix.velarix)

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velarix)
set(package_files ${PROJECT_BINARY_DIR}/package)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${package_files}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${package_files}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/velarix.1.in ${package_files}/velarix.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/velarix.metainfo.xml.in
               ${package_files}/${VELARIX_COMPONENT_ID}.metainfo.xml @ONLY)
# Debian wants both compressed as hard as gzip goes, without a time stamp inside.
add_custom_command(
  OUTPUT ${package_files}/changelog.gz ${package_files}/velarix.1.gz
  COMMAND gzip -9nc ${package_files}/changelog > ${package_files}/changelog.gz
  COMMAND gzip -9nc ${package_files}/velarix.1 > ${package_files}/velarix.1.gz
  DEPENDS ${package_files}/changelog ${package_files}/velarix.1
  VERBATIM)
add_custom_target(package_files ALL
                  DEPENDS ${package_files}/changelog.gz ${package_files}/velarix.1.gz)
# `cmake --install` after building only the program (as scripts/start.sh does) finds them too.
add_dependencies(velarix package_files)
install(FILES ${package_files}/copyright ${package_files}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${package_files}/velarix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${package_files}/${VELARIX_COMPONENT_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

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
delivered and a log of every run. Each user of the machine runs an agent of
their own, with settings, log and history in their home. The package starts
no agent by itself; an administrator can start one at every user's login
with the example entry in /usr/share/doc/velarix/examples/autostart.")
# The libraries come from dpkg-shlibdeps (the X11 platform plug-in comes with libqt6gui6);
# https needs the system's trust store.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
