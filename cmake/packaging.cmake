# Installation and the Debian package.
#
#   cmake --install build --prefix /usr/local   puts pier on the PATH
#   cd build && cpack -G DEB                     makes pier_<version>_<arch>.deb there
#   cmake --build build --target uninstall       removes what cmake --install put in place
#
# Installed: bin/pier, share/man/man1/pier.1.gz, and in share/doc/pier the
# README, the licence as "copyright" (the name and format Debian looks for)
# and a Debian changelog. The manual page and the changelog are compressed
# while building, with gzip -9n (no name, no time stamp), so that a package
# built twice from the same sources holds the same bytes.

include(GNUInstallDirs)

# Date of the release that PROJECT_VERSION names, in the form of a Debian
# changelog; change both together.
set(PIER_RELEASE_DATE "Mon, 21 Dec 2026 12:00:00 +0000")
set(PIER_MAINTAINER "pier developers <pier@example.org>" CACHE STRING
    "Maintainer field of the Debian package: a name and a mail address")

set(pier_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pier)
set(pier_staged ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${pier_staged})

# The copyright file in Debian's machine-readable format, made from LICENSE
# so that the licence has one home: its holder from the copyright line, and
# its text as the body of the License field, each line indented by one
# space and each empty line written as " .".
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE pier_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" pier_holder "${pier_license}")
set(pier_holder "${CMAKE_MATCH_1}")
if(NOT pier_holder)
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) <year> <holder>\" for the copyright file")
endif()
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" pier_license_text "${pier_license}")
string(REGEX REPLACE "\n+$" "" pier_license_text "${pier_license_text}")
string(REPLACE "\n\n" "\n.\n" pier_license_text "${pier_license_text}")
string(REPLACE "\n" "\n " pier_license_text "${pier_license_text}")
file(CONFIGURE OUTPUT ${pier_staged}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pier

Files: *
Copyright: @pier_holder@
License: Expat
 @pier_license_text@
")

# The installed README is README.md without the sections that need the
# source tree (each marked so on the line below its heading), so that it
# points only at what is installed.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/README.md pier_readme)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md)
# One pass removes no two neighbouring sections (a match takes the line feed
# that the next one starts with), so it runs until nothing changes.
set(pier_installed_readme "${pier_readme}")
set(pier_readme_before "")
while(NOT pier_installed_readme STREQUAL pier_readme_before)
  set(pier_readme_before "${pier_installed_readme}")
  string(REGEX REPLACE "\n## [^\n]*\n<!-- source tree only[^\n]*-->\n([^#\n][^\n]*\n|#[^#\n][^\n]*\n|\n)*" "\n"
         pier_installed_readme "${pier_installed_readme}")
endwhile()
file(CONFIGURE OUTPUT ${pier_staged}/README.md @ONLY CONTENT "@pier_installed_readme@")

# A native package's changelog: one entry for this version.
file(CONFIGURE OUTPUT ${pier_staged}/changelog @ONLY CONTENT
"pier (@PROJECT_VERSION@) unstable; urgency=medium

  * Release @PROJECT_VERSION@.

 -- @PIER_MAINTAINER@  @PIER_RELEASE_DATE@
")

install(TARGETS pier RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (`cmake --install --strip`, and so the package) also
# drops the .comment section, which only names the compilers of every object
# linked in, as Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/pier\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()")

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
install(FILES ${pier_staged}/README.md DESTINATION ${pier_doc_dir})
install(FILES ${pier_staged}/copyright DESTINATION ${pier_doc_dir})

# `cmake --build <build> --target uninstall` removes what `cmake --install`
# put in place. Every install writes the list of its files to the build
# tree's install_manifest.txt, cpack's staging install too, which would make
# uninstall remove the package's files instead; so the last rule of a real
# install copies the list to uninstall_manifest.txt, and uninstall reads that.
install(CODE "
  if(NOT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" MATCHES \"/_CPack_Packages/\")
    string(REPLACE \";\" \"\\n\" pier_installed \"\${CMAKE_INSTALL_MANIFEST_FILES}\")
    file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/uninstall_manifest.txt\" \"\${pier_installed}\\n\")
  endif()")
add_custom_target(uninstall
                  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_CURRENT_BINARY_DIR}/uninstall_manifest.txt
                          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/uninstall.cmake
                  VERBATIM)

# The Debian package. Its dependencies come from dpkg-shlibdeps (libc6,
# libgcc-s1, libssl3, libstdc++6 on Debian 12). Its architecture is that of
# the machine the compiler builds for, which in a cross build is not the
# build machine's (CPack's default): dpkg-architecture names it from the
# compiler's GNU triplet.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE pier_target_triplet
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
find_program(PIER_DPKG_ARCHITECTURE dpkg-architecture)
if(PIER_DPKG_ARCHITECTURE AND pier_target_triplet)
  execute_process(COMMAND ${PIER_DPKG_ARCHITECTURE} -t ${pier_target_triplet} -q DEB_HOST_ARCH
                  OUTPUT_VARIABLE pier_deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(pier_deb_architecture)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${pier_deb_architecture})
elseif(CMAKE_CROSSCOMPILING)
  message(WARNING "no Debian architecture for ${pier_target_triplet} (dpkg-architecture, from dpkg-dev, names it): "
                  "cpack would label the package with the build machine's")
endif()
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
