# Installation and the Debian package (./package.sh, or cpack -G DEB in any build folder).
#
# The package holds the three programs in /usr/bin, the desktop entry with its icon (the SVG and
# PNG renderings of it), a manual page for each program made from its --help text by help2man,
# the data files in /usr/share/z7configurator, and the copyright and changelog Debian expects.
# Its dependencies are computed by dpkg-shlibdeps from the programs' libraries.

include(GNUInstallDirs)

set(Z7_PACKAGE_MAINTAINER "Z7 configurator developers <z7configurator@example.com>"
    CACHE STRING "Maintainer field of the Debian package")
set(Z7_INSTALL_DATA_SUBDIR "${CMAKE_INSTALL_DATADIR}/z7configurator")
set(Z7_INSTALL_DOC_SUBDIR "${CMAKE_INSTALL_DATADIR}/doc/z7configurator")
set(z7pkg_src "${CMAKE_CURRENT_LIST_DIR}")
set(z7pkg_out "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${z7pkg_out}/man" "${z7pkg_out}/help2man-data")

install(TARGETS z7configurator z7cfg z7-meter-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The data the programs look for in the installed share folder before their built-in copies.
install(FILES "${PROJECT_SOURCE_DIR}/src/image/data/sizes_z7.csv" "${PROJECT_SOURCE_DIR}/src/image/data/sizes_z8.csv"
              "${PROJECT_SOURCE_DIR}/src/editor/pages/report_template.htm"
        DESTINATION "${Z7_INSTALL_DATA_SUBDIR}")

install(FILES "${z7pkg_src}/z7configurator.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${z7pkg_src}/z7configurator.svg" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# Generated files: PNG icons, manual pages, the compressed changelog. Made in every normal build
# (they are cheap), so that cpack works from the test build without building anything again. A
# sanitizer build skips them: help2man would run instrumented programs.
find_program(Z7_RSVG_CONVERT rsvg-convert)
find_program(Z7_HELP2MAN help2man)
find_program(Z7_GZIP gzip)
set(z7pkg_generate ON)
if(Z7_SANITIZE)
  set(z7pkg_generate OFF)
elseif(NOT Z7_RSVG_CONVERT OR NOT Z7_HELP2MAN OR NOT Z7_GZIP)
  message(WARNING "rsvg-convert, help2man or gzip missing (tools/deps.sh installs them): "
                  "the package would lack its PNG icons and manual pages")
  set(z7pkg_generate OFF)
endif()
if(z7pkg_generate)

set(z7pkg_generated "")
foreach(size 16 22 24 32 48 64 128 256)
  set(png "${z7pkg_out}/icons/${size}x${size}/z7configurator.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${z7pkg_out}/icons/${size}x${size}"
    COMMAND "${Z7_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${z7pkg_src}/z7configurator.svg"
    DEPENDS "${z7pkg_src}/z7configurator.svg"
    COMMENT "Icon ${size}x${size}" VERBATIM)
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
  list(APPEND z7pkg_generated "${png}")
endforeach()

# One manual page per program. The window's --help needs a platform, the offscreen one serves;
# no program writes into the user's data folder while it only prints its help.
function(z7_manual_page target name include)
  set(page "${z7pkg_out}/man/${target}.1")
  add_custom_command(OUTPUT "${page}.gz"
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen "Z7_DATA_DIR=${z7pkg_out}/help2man-data/"
            "${Z7_HELP2MAN}" --no-info --section=1 "--name=${name}" "--version-string=${PROJECT_VERSION}"
            "--include=${include}" "--output=${page}" "$<TARGET_FILE:${target}>"
    COMMAND "${Z7_GZIP}" -9nf "${page}"
    DEPENDS ${target} "${include}"
    COMMENT "Manual page ${target}(1)" VERBATIM)
  install(FILES "${page}.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  set(z7pkg_generated ${z7pkg_generated} "${page}.gz" PARENT_SCOPE)
endfunction()
z7_manual_page(z7configurator "configure Z7 and Z8 heat meters over a serial line" "${z7pkg_src}/serial-ports.h2m")
z7_manual_page(z7cfg "configure Z7 and Z8 heat meters from the command line" "${z7pkg_src}/serial-ports.h2m")
z7_manual_page(z7-meter-sim "simulated Z7/Z8 heat meter on a pseudo-terminal" "${z7pkg_src}/meter-sim.h2m")

string(TIMESTAMP Z7_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${z7pkg_src}/changelog.in" "${z7pkg_out}/changelog" @ONLY)
add_custom_command(OUTPUT "${z7pkg_out}/changelog.gz"
  COMMAND "${Z7_GZIP}" -9nkf "${z7pkg_out}/changelog"
  DEPENDS "${z7pkg_out}/changelog" COMMENT "Changelog" VERBATIM)
list(APPEND z7pkg_generated "${z7pkg_out}/changelog.gz")
install(FILES "${z7pkg_out}/changelog.gz" "${z7pkg_src}/copyright" DESTINATION "${Z7_INSTALL_DOC_SUBDIR}")

add_custom_target(z7_package_files ALL DEPENDS ${z7pkg_generated})
endif()

# ---- CPack: one Debian package
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE z7pkg_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT z7pkg_arch)
  set(z7pkg_arch amd64)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME z7configurator)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Z7 configurator developers")
set(CPACK_PACKAGE_CONTACT "${Z7_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration tool for Z7 and Z8 heat meters")
# CPackDeb puts the summary above this text and indents its lines; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Reads, edits and writes the whole configuration of KUVRA Z7 and Z8 ultrasonic
heat meters over one serial line (optical head or M-Bus level converter),
reads current values and archives, runs service commands and keeps
configurations as files. It is an M-Bus master (EN 13757-2/-3).

The package holds the window (z7configurator), the same driver for scripts
and production lines (z7cfg) and a simulated meter on a pseudo-terminal
(z7-meter-sim).")
set(CPACK_DEBIAN_FILE_NAME "z7configurator_${PROJECT_VERSION}_${z7pkg_arch}.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${z7pkg_arch}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${Z7_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
