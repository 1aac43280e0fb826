# Install layout and the Debian package.
#
# The package is made from a build directory of its own in which the tests
# are off, so that `all`, which installing builds first, holds only what is
# shipped (scripts/package.sh; the README names it).
include(GNUInstallDirs)

# The changelog installed with the package names the package's version; a
# release that changes one must change the other.
file(STRINGS packaging/changelog wztile_changelog_head LIMIT_COUNT 1)
if(NOT wztile_changelog_head MATCHES "^wztile \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with \"${wztile_changelog_head}\", "
                      "not with the project's version ${PROJECT_VERSION}")
endif()

# Manual pages and the changelog are installed compressed with gzip -9n, as
# Debian requires: no file name or time stamp inside, so the same text always
# gives the same bytes. They are made as part of `all`.
find_program(WZTILE_GZIP gzip)
if(NOT WZTILE_GZIP)
  message(FATAL_ERROR "gzip not found: it compresses the manual pages")
endif()
set(wztile_compressed_dir ${PROJECT_BINARY_DIR}/compressed)
set(wztile_compressed_files)

# Compresses SOURCE (relative to the source tree) into the build tree as
# NAME.gz and installs that into DESTINATION.
function(wztile_install_compressed source name destination)
  set(output ${wztile_compressed_dir}/${name}.gz)
  get_filename_component(output_dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${WZTILE_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    VERBATIM)
  set(wztile_compressed_files ${wztile_compressed_files} ${output} PARENT_SCOPE)
  install(FILES ${output} DESTINATION ${destination})
endfunction()

# One manual page per program in bin: doc/PROGRAM.1.
function(wztile_install_man_page program)
  wztile_install_compressed(doc/${program}.1 ${program}.1 ${CMAKE_INSTALL_MANDIR}/man1)
  set(wztile_compressed_files ${wztile_compressed_files} PARENT_SCOPE)
endfunction()

install(TARGETS wztile RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
wztile_install_man_page(wztile)
install(TARGETS wztile-preview RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
wztile_install_man_page(wztile-preview)
install(TARGETS wztile-join RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
wztile_install_man_page(wztile-join)
install(TARGETS wztile-demo-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
wztile_install_man_page(wztile-demo-render)

# Documentation under share/doc/wztile: the licence in Debian's
# machine-readable form, the changelog, the README, the bundled examples (two
# deep views, one of them a minibrot, and a shallow one), and the
# recipes that render a run's tiles under GNU Parallel and Slurm.
install(FILES packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
wztile_install_compressed(packaging/changelog changelog ${CMAKE_INSTALL_DOCDIR})
# Debian compresses documents over 4 kB; the README is one.
wztile_install_compressed(README.md README.md ${CMAKE_INSTALL_DOCDIR})
# The reference the README links to, under doc/ as in the work tree.
set(wztile_reference_pages demo-render documents fuzzing install joining layout messages
    performance preview recipes reliability)
foreach(page ${wztile_reference_pages})
  wztile_install_compressed(doc/${page}.md doc/${page}.md ${CMAKE_INSTALL_DOCDIR}/doc)
endforeach()
install(FILES examples/deep_view.wzs examples/deep_view.wzr examples/seahorse_valley.wzs
              examples/seahorse_valley.wzr examples/parallel-render.sh examples/slurm-render.sh
              examples/find-program.sh examples/proof-name.sh examples/deep_minibrot.wzs examples/deep_minibrot.wzr
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

add_custom_target(wztile_compressed_docs ALL DEPENDS ${wztile_compressed_files})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wztile)
set(CPACK_PACKAGE_VENDOR "The wztile authors")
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
view centre at full precision. wztile-preview draws a run's tiling as SVG
before the tiles are rendered. wztile-join assembles the rendered tiles of
either tiling into the final PNG, OpenEXR or TIFF image, or a zoomable web
pyramid (Deep Zoom or IIIF) with its viewer page, streaming rows on every
core. wztile-demo-render renders shallow views by the pixel convention the
tiles assume, to try the whole way from a view to a joined print.")
# The programs' library dependencies are read from what they link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
