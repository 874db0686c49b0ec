# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local   puts pier on the PATH
#   cd build && cpack -G DEB                     makes pier_<version>_<arch>.deb there
#
# Installed: bin/pier, share/man/man1/pier.1.gz, and in share/doc/pier the
# README, the licence as "copyright" (the name Debian looks for) and a Debian
# changelog. The manual page and the changelog are compressed while building,
# with gzip -9n (no name, no time stamp), so that a package built twice from
# the same sources holds the same bytes.

include(GNUInstallDirs)

# Date of the release that PROJECT_VERSION names, in the form of a Debian
# changelog; change both together.
set(PIER_RELEASE_DATE "Mon, 21 Dec 2026 12:00:00 +0000")
set(PIER_MAINTAINER "pier developers <pier@example.org>" CACHE STRING
    "Maintainer field of the Debian package: a name and a mail address")

set(pier_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pier)
set(pier_staged ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pier_staged})

# A native package's changelog: one entry for this version.
file(CONFIGURE OUTPUT ${pier_staged}/changelog @ONLY CONTENT
"pier (@PROJECT_VERSION@) unstable; urgency=medium

  * Release @PROJECT_VERSION@.

 -- @PIER_MAINTAINER@  @PIER_RELEASE_DATE@
")

install(TARGETS pier RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

find_program(PIER_GZIP gzip)
if(PIER_GZIP)
  # Made while building, not while installing: `sudo cmake --install` would
  # otherwise leave root's files in the build tree.
  add_custom_command(OUTPUT ${pier_staged}/pier.1.gz ${pier_staged}/changelog.gz
                     COMMAND ${PIER_GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/docs/pier.1 > ${pier_staged}/pier.1.gz
                     COMMAND ${PIER_GZIP} -9nc ${pier_staged}/changelog > ${pier_staged}/changelog.gz
                     DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/pier.1 ${pier_staged}/changelog
                     VERBATIM)
  add_custom_target(pier_docs ALL DEPENDS ${pier_staged}/pier.1.gz ${pier_staged}/changelog.gz)
  # Whoever builds only the binary (scripts/run) can install it all the same.
  add_dependencies(pier pier_docs)
  install(FILES ${pier_staged}/pier.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${pier_staged}/changelog.gz DESTINATION ${pier_doc_dir})
else()
  install(FILES docs/pier.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${pier_staged}/changelog DESTINATION ${pier_doc_dir})
endif()
install(FILES README.md DESTINATION ${pier_doc_dir})
install(FILES LICENSE DESTINATION ${pier_doc_dir} RENAME copyright)

# The Debian package. Its dependencies come from dpkg-shlibdeps (libc6,
# libgcc-s1, libssl3, libstdc++6 on Debian 12); its architecture is that of
# the build machine (dpkg --print-architecture).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pier)
set(CPACK_PACKAGE_VENDOR pier)
set(CPACK_PACKAGE_CONTACT "${PIER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "zero-setup development web server with a WebSocket echo")
# CPack puts the summary on the first line and this below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "pier serves the directory it is started in over plain HTTP/1.1 on port 9000,
on every interface: files with their content types, index pages, directory
listings, conditional requests and byte ranges. At /ws it echoes every
WebSocket message back to its sender. It takes no arguments and no
configuration, and logs one line per request to standard error.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION httpd)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
include(CPack)
