# Installation (cmake --install) and the Debian package (cpack -G DEB).
# Included from the top-level CMakeLists.txt, since CPack reads the
# variables of that scope.

# The programs, the README and the copyright notice make the component
# "programs", all that cmake --install puts into a prefix; the package adds
# the Debian changelog ("debian").
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS tolm8-setup tolm8-kit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
install(FILES README.md packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

set(TOLM8_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${TOLM8_DEB_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh
          ${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${TOLM8_DEB_CHANGELOG}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(tolm8_deb_changelog ALL DEPENDS ${TOLM8_DEB_CHANGELOG})
install(FILES ${TOLM8_DEB_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolm8-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tolm8-setup maintainers <maintainers@users.noreply.c-seed-6c8cdfc7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "setup wizard for distribution kits of launcher templates")
# The summary above is the first line of the package's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"tolm8-setup is a graphical setup wizard (GTK+ 2) that installs a
distribution kit of configuration templates, tolm8.dkx, found beside its
executable, into the templates directory of the product's launcher. It
proposes the first writable templates directory from the launcher's
configuration, copies the kit's files while it shows progress, restores
every file it touched when the installation fails, and records the
directory in the launcher's templates list. It can run silently.

tolm8-kit makes such kits from a directory tree, lists and extracts
them, and checks them with the wizard's own reader.")
# The programs are tools that install and package files, for the desktop
# and the command line alike; nothing else depends on them.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The wizard opens the kit's description document with xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_STRIP_FILES ON)
# One package of both components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs debian)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
