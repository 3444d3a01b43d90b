# Installing and packaging: the two programs go to bin/, their manual pages to
# share/man/man1/; `cpack -G DEB` in the build folder makes a Debian package of the same.
include(GNUInstallDirs)

install(TARGETS ENCASS DECASS RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/ENCASS.1 ${PROJECT_SOURCE_DIR}/docs/DECASS.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# SCANCASS exists where libsndfile was found; the package then depends on libsndfile1.
if(TARGET SCANCASS)
  install(TARGETS SCANCASS RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/docs/SCANCASS.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME vzcassette)
set(CPACK_PACKAGE_VENDOR "vzcassette")
set(CPACK_PACKAGE_CONTACT "vzcassette developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "VZ300 cassette converters: .vz snapshots to WAV recordings and back")
set(CPACK_PACKAGE_DESCRIPTION
    "ENCASS writes the cassette signal of a .vz program snapshot as a WAV file that the \
VZ300 loads when it is played into its cassette input; DECASS demodulates such a recording \
back into a snapshot and verifies its checksum.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: from the libraries the programs actually link (libc, libstdc++, libgcc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
