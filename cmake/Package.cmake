# Installs the two programs with what a Linux desktop expects beside them (the menu entry,
# the icon, the AppStream metadata, the manual pages) and describes the Debian package that
# `make package` builds from that installation with CPack.

include(GNUInstallDirs)

set(VELTRANO_DESKTOP_ID dev.veltrano.Veltrano)
set(PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS veltrano veltrano-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PACKAGING_DIR}/${VELTRANO_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PACKAGING_DIR}/${VELTRANO_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The icons are kept in the icon theme's own layout, so the desktop smoke test can point the
# theme at this folder and find the icon as an installed desktop would.
install(DIRECTORY ${PACKAGING_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian installs manual pages and changelogs compressed, without a time stamp in the header
# (-n) so the same sources give the same package.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(COMPRESSED)
foreach(source man/veltrano.1 man/veltrano-web.1 changelog)
  get_filename_component(name ${source} NAME)
  set(out ${PACKAGING_OUT}/${name}.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PACKAGING_OUT}
    COMMAND sh -c "${GZIP_EXECUTABLE} -9 -n -c \"$0\" > \"$1\"" ${PACKAGING_DIR}/${source} ${out}
    DEPENDS ${PACKAGING_DIR}/${source}
    VERBATIM)
  list(APPEND COMPRESSED ${out})
endforeach()
add_custom_target(packaging_files ALL DEPENDS ${COMPRESSED})
install(FILES ${PACKAGING_OUT}/veltrano.1.gz ${PACKAGING_OUT}/veltrano-web.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PACKAGING_OUT}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veltrano)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veltrano developers")
set(CPACK_PACKAGE_CONTACT "Veltrano developers <developers@veltrano.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "database client with a built-in AI agent")
set(CPACK_PACKAGE_DESCRIPTION
  "Veltrano keeps connections to MySQL, MariaDB, PostgreSQL and SQLite\n"
  "databases, browses their tables page by page, and answers questions about\n"
  "them in chat tabs with a language model of the user's choice. The model acts\n"
  "on the database through tools; every query and every change of data runs\n"
  "only after the user approves it.\n"
  "\n"
  "The package holds the desktop program (veltrano) and its web mode for\n"
  "machines without a display (veltrano-web).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_SOURCE_DIR}/build/package)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://veltrano.dev)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The run-time dependencies come from the shared libraries the programs link, through
# dpkg-shlibdeps, so they name exactly the library packages and never a -dev package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
