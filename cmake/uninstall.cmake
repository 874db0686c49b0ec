# Removes the files that the last `cmake --install` listed in MANIFEST (the
# build tree's uninstall_manifest.txt, a copy of its install_manifest.txt),
# below the same DESTDIR as that install when one is set, then pier's own
# documentation directory once it is empty. Directories that other programs
# share (bin, share/man/man1) stay.
#
#   [DESTDIR=<root>] cmake -DMANIFEST=<build>/uninstall_manifest.txt -P cmake/uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "nothing to uninstall: ${MANIFEST} does not exist (cmake --install writes it)")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file IN LISTS installed)
  set(file "$ENV{DESTDIR}${file}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}")
      message(FATAL_ERROR "could not remove ${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  get_filename_component(directory "${file}" DIRECTORY)
  if(directory MATCHES "/doc/pier$")
    file(GLOB left "${directory}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${directory}")
    endif()
  endif()
endforeach()
