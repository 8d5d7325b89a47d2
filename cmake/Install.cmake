# What `cmake --install` puts under its prefix (the program, its desktop entry
# and its icons), and the Debian package CPack builds from the same rules.
set(CORVANE_PRODUCT_NAME "Corvane Ravizav")
# Debian orders "~" before anything, so a pre-release sorts before its release.
# Only the first "-" changes.
set(CORVANE_DEB_VERSION "${CORVANE_VERSION}")
if(CORVANE_VERSION MATCHES "^([^-]*)-(.*)$")
  set(CORVANE_DEB_VERSION "${CMAKE_MATCH_1}~${CMAKE_MATCH_2}")
endif()

install(TARGETS corvane-servers RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# The entry's Exec holds the installed path, so it is written when the prefix
# is known: at install time, which may be given another prefix than the
# configured one (`cmake --install build --prefix ~/.local`).
install(CODE "
  set(CORVANE_PRODUCT_NAME \"${CORVANE_PRODUCT_NAME}\")
  set(CORVANE_IDENTIFIER \"${CORVANE_IDENTIFIER}\")
  # The GTK host names the process after the binary (g_set_prgname), which
  # X11 windows carry as their WM_CLASS instance and Wayland as their app id.
  set(CORVANE_WM_CLASS \"$<TARGET_FILE_NAME:corvane-servers>\")
  set(corvane_program \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:corvane-servers>\")
  set(corvane_template \"${CMAKE_SOURCE_DIR}/packaging/app.desktop.in\")
  set(corvane_staging \"${CMAKE_BINARY_DIR}/packaging\")
  set(corvane_destination \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake\")
" COMPONENT program)

# The bundle icons by size; the "@2x" one is the 256 px icon.
foreach(pair "32x32.png|32x32" "128x128.png|128x128" "128x128@2x.png|256x256")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${CORVANE_IDENTIFIER}.png COMPONENT program)
endforeach()

# Debian's own documents (copyright notice and changelog) and the marker that
# leaves the package's copy to the package manager's updates go into the
# package only; a plain `cmake --install` leaves them out, so that copy
# updates itself.
string(TIMESTAMP CORVANE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CORVANE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(CORVANE_GZIP gzip REQUIRED)
execute_process(COMMAND ${CORVANE_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CORVANE_PACKAGE_NAME}
        COMPONENT package_only EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${CORVANE_PACKAGE_MARKER_NAME} DESTINATION ${CORVANE_PACKAGE_MARKER_DIR}
        COMPONENT package_only EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${CORVANE_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_VERSION ${CORVANE_VERSION})
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "launcher for Minecraft: Java Edition (via the official Minecraft Launcher)")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane Ravizav lists Corvane's Minecraft: Java Edition servers and prepares
the official Minecraft Launcher to play on them: a game version from Mojang's
version manifest, a launcher profile of its own, and Corvane's servers merged
into the game's server list. Optionally it installs Corvane's client mod
package. It lives in the system tray, shows friends, chat and notifications
with an account, and shows what is played on Discord.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${CORVANE_DOWNLOAD_PAGE}")
set(CPACK_DEBIAN_PACKAGE_VERSION ${CORVANE_DEB_VERSION})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# The staging install runs with the real prefix (/usr) under DESTDIR, so the
# desktop entry's Exec reads /usr/bin/corvane-servers.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program package_only)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
