# What `cmake --install` puts beside the program (which src/ui installs):
# the desktop entry, the icons, the AppStream metadata and the man page; and
# the CPack rules that turn that install into a .deb (`make package`).

set(CHROMULE_APP_ID org.chromule.chromule)
# The release this version is, for the AppStream file and the man page.
set(CHROMULE_RELEASE_DATE 2026-12-16)

set(data_dir ${PROJECT_SOURCE_DIR}/data)
set(generated_dir ${PROJECT_BINARY_DIR}/data)

configure_file(${data_dir}/${CHROMULE_APP_ID}.metainfo.xml.in ${generated_dir}/${CHROMULE_APP_ID}.metainfo.xml @ONLY)
configure_file(${data_dir}/chromule.1 ${generated_dir}/chromule.1 @ONLY)

# Debian installs man pages compressed; -n keeps the archive free of a
# time stamp, so the same sources give the same package.
add_custom_command(
    OUTPUT ${generated_dir}/chromule.1.gz
    COMMAND gzip -9nkf ${generated_dir}/chromule.1
    DEPENDS ${generated_dir}/chromule.1
    COMMENT "Compressing the man page")
add_custom_target(man_page ALL DEPENDS ${generated_dir}/chromule.1.gz)

install(FILES ${data_dir}/${CHROMULE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated_dir}/${CHROMULE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${generated_dir}/chromule.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(icon_dir ${data_dir}/icons)
install(FILES ${icon_dir}/chromule.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${CHROMULE_APP_ID}.svg)
foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${icon_dir}/chromule-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${CHROMULE_APP_ID}.png)
endforeach()

# The .deb. dpkg-shlibdeps (dpkg-dev) finds the libraries the program links;
# the X11 platform plugin comes with libqt6gui6, which that list holds.
find_program(DPKG_EXECUTABLE dpkg)
if(DPKG_EXECUTABLE)
    execute_process(COMMAND ${DPKG_EXECUTABLE} --print-architecture
                    OUTPUT_VARIABLE CHROMULE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
    set(CHROMULE_DEB_ARCH amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chromule)
set(CPACK_PACKAGE_VENDOR Chromule)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live colour meter for the pixel under the mouse pointer")
set(CPACK_PACKAGE_DESCRIPTION
    "Chromule reads the one screen pixel under the mouse pointer on an X11 desktop, or on a GNOME or KDE Wayland desktop through its screen-sharing portal, paints a swatch in that colour and writes it as HEX, RGB or TColor text. The reading can be held and copied with the keyboard.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Chromule developers <dev@chromule.org>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://chromule.org/index.html)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CHROMULE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Wayland plugin is loaded at run time, so no library names it: in a
# Wayland session the window is drawn through it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
# The link label opens the page through xdg-open; Qt needs a font to draw.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${CHROMULE_DEB_ARCH}.deb)
set(CHROMULE_DEB ${PROJECT_BINARY_DIR}/${CPACK_DEBIAN_FILE_NAME})
include(CPack)
