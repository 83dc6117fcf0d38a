# The Debian package (cpack -G DEB in the build folder): the program folder
# /opt/vek as `cmake --install` makes it, and around it what a Debian system
# expects, added to the staging folder by stage.cmake: links in /usr/bin, the
# systemd unit, the PAM file, the menu and autostart entries, icons, man
# pages, the copyright file and the maintainer scripts.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vek)
set(CPACK_PACKAGE_VENDOR "Vektorium")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VEK maintainers <vek@vektorium.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/vek)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "backup suite: engine, scheduler service and configuration application")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "VEK - Vektorium backs up named sessions of folders, files and network\n"
    "shares into a plain folder tree on a backup drive, keeps earlier versions\n"
    "and restores them. A scheduler service starts the sessions at their times;\n"
    "a configuration application edits sessions and schedules.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vektorium.example/vek")
# Depends from the libraries the programs link (dpkg-shlibdeps); the ones
# opened at run time (libcurl for FTP, libsmbclient for shares) are added.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libsmbclient, adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/tools/deb/postinst ${CMAKE_SOURCE_DIR}/tools/deb/prerm ${CMAKE_SOURCE_DIR}/tools/deb/postrm
    ${CMAKE_SOURCE_DIR}/tools/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/tools/deb/stage.cmake)
set(CPACK_VEK_SOURCE_DIR ${CMAKE_SOURCE_DIR})
include(CPack)
