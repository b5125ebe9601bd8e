# Installation (cmake --install) and the Debian packages (cpack -G DEB).
# Included from the top-level CMakeLists.txt, since CPack reads the
# variables of that scope.
#
# Components: "setup" (the wizard and its manual page) and "kit" (the kit
# tool, its manual page and the one-file installer's scripts) make the two
# packages, each with its Debian documents ("setup_deb", "kit_deb": the
# copyright file, the Debian changelog and the README, compressed). A plain
# cmake --install puts the README and the copyright file ("doc") into the
# project's documentation directory instead.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS tolm8-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT setup)
install(TARGETS tolm8-kit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kit)
install(PROGRAMS scripts/make-installer.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tolm8-kit COMPONENT kit)
install(FILES scripts/installer-stub.sh scripts/installer-header.sh
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tolm8-kit COMPONENT kit)
install(FILES README.md packaging/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

# Debian wants documents compressed to the maximum, without a name or a time
# stamp in the header (the copyright file stays as it is).
set(TOLM8_DEB_DOCS ${CMAKE_BINARY_DIR}/packaging)
foreach(doc packaging/debian/changelog README.md)
  get_filename_component(name ${doc} NAME)
  if(name STREQUAL "changelog")
    set(name changelog.Debian)
  endif()
  add_custom_command(OUTPUT ${TOLM8_DEB_DOCS}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLM8_DEB_DOCS}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/${doc}
            ${TOLM8_DEB_DOCS}/${name}.gz
    DEPENDS ${CMAKE_SOURCE_DIR}/${doc}
    COMMENT "Compressing ${doc} for the Debian packages"
    VERBATIM)
  list(APPEND TOLM8_DEB_DOC_FILES ${TOLM8_DEB_DOCS}/${name}.gz)
endforeach()
add_custom_target(tolm8_deb_docs ALL DEPENDS ${TOLM8_DEB_DOC_FILES})
foreach(package setup kit)
  install(FILES packaging/debian/copyright ${TOLM8_DEB_DOC_FILES}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolm8-${package}
    COMPONENT ${package}_deb EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolm8-setup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tolm8-setup maintainers <maintainers@users.noreply.c-seed-6c8cdfc7.example>")
set(CPACK_DEBIAN_PACKAGE_SOURCE tolm8-setup)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Both programs are tools that install and package files, for the desktop
# and the command line alike; nothing else depends on them.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL setup setup_deb kit kit_deb)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)

set(CPACK_DEBIAN_SETUP_PACKAGE_NAME tolm8-setup)
# The summary is the first line of the package's description.
set(CPACK_DEBIAN_SETUP_DESCRIPTION
"setup wizard for distribution kits of launcher templates
tolm8-setup is a graphical setup wizard (GTK+ 2) that installs a
distribution kit of configuration templates, tolm8.dkx, found beside its
executable, into the templates directory of the product's launcher. It
proposes the first writable templates directory from the launcher's
configuration, copies the kit's files while it shows progress, restores
every file it touched when the installation fails, and records the
directory in the launcher's templates list. It can run silently, and
without a window from a script.

The tool that makes and checks kits is in the package tolm8-kit.")
# The wizard opens the kit's description document with xdg-open.
set(CPACK_DEBIAN_SETUP_PACKAGE_RECOMMENDS xdg-utils)

set(CPACK_DEBIAN_KIT_PACKAGE_NAME tolm8-kit)
set(CPACK_DEBIAN_KIT_DESCRIPTION
"make and check distribution kits for tolm8-setup
tolm8-kit makes distribution kits of configuration templates (tolm8.dkx)
for the setup wizard tolm8-setup from a directory tree, lists and
extracts them, and checks them with the wizard's own reader. It needs no
graphical toolkit.

Its script make-installer.sh wraps a kit and tolm8-setup into a one-file
installer; that needs makeself and tolm8-setup.")
set(CPACK_DEBIAN_KIT_PACKAGE_SUGGESTS "makeself, tolm8-setup")

# The packages' time stamps: SOURCE_DATE_EPOCH, else the last commit's time
# (packaging/cpack-project.cmake sets it when cpack runs), so that two
# builds of one commit give the same packages, byte for byte.
find_package(Git QUIET)
set(CPACK_TOLM8_GIT "${GIT_EXECUTABLE}")
set(CPACK_TOLM8_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/cpack-project.cmake)
include(CPack)

cpack_add_component_group(setup)
cpack_add_component_group(kit)
cpack_add_component(setup GROUP setup)
cpack_add_component(setup_deb GROUP setup)
cpack_add_component(kit GROUP kit)
cpack_add_component(kit_deb GROUP kit)
