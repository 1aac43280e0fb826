# Install layout and the Debian package.
include(GNUInstallDirs)

install(TARGETS wztile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS src/preview/wztile-preview DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/wztile.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wztile)
set(CPACK_PACKAGE_VENDOR "wztile maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "split a deep-zoom fractal render into N x N tile renders")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
    "wztile maintainers <maintainers@wztile.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "wztile reads the settings and the location document of a deep-zoom
fractal render and writes N x N pairs of tile documents, in adjacent tiling
(a larger image) or stratified tiling (more samples per pixel), keeping the
view centre at full precision. It prints the command that assembles the
rendered tiles. wztile-preview draws a run's tiling as SVG.")
# The binary's library dependencies are read from what it links; the
# preview is a Python script, which no linker sees.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)

include(CPack)
