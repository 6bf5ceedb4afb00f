# Installation layout and the Debian package. A packaged build is configured
# with PELLVANE_PACKAGE_KIND=deb so that the program knows how it was installed
# (see scripts/package-deb.sh); a plain build carries no kind.
include(GNUInstallDirs)

if(TARGET pellvane)
  install(TARGETS pellvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/pellvane.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Updates are installed through this helper, run by pkexec: it installs a
# root-owned copy of the package, and only when the copy has the verified
# bytes, a signature by the update key installed beside it, the name
# "pellvane" and a newer version. The program names it at
# /usr/libexec/pellvane/install-update, where the package puts it.
set(PELLVANE_INSTALL_UPDATE_TOOL "/usr/bin/apt-get")
set(PELLVANE_INSTALL_UPDATE_QUERY "/usr/bin/dpkg-query")
set(PELLVANE_INSTALL_UPDATE_KEY "${CMAKE_INSTALL_FULL_DATADIR}/pellvane/update.pub")
configure_file(${PROJECT_SOURCE_DIR}/packaging/install-update.in ${CMAKE_BINARY_DIR}/packaging/install-update @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${CMAKE_BINARY_DIR}/packaging/install-update DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pellvane)
# The helper's copy of the key compiled into the program, as a root-owned file.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/update.pub.base64 "${PELLVANE_UPDATE_PUBKEY}")
execute_process(COMMAND base64 -d INPUT_FILE ${CMAKE_BINARY_DIR}/packaging/update.pub.base64
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/update.pub RESULT_VARIABLE decoded)
if(NOT decoded EQUAL 0)
  message(FATAL_ERROR "PELLVANE_UPDATE_PUBKEY is not Base64")
endif()
install(FILES ${CMAKE_BINARY_DIR}/packaging/update.pub DESTINATION ${CMAKE_INSTALL_DATADIR}/pellvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/app.pellvane.install-update.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
foreach(size_file IN ITEMS "32x32;32x32.png" "128x128;128x128.png" "256x256;128x128@2x.png")
  list(GET size_file 0 size)
  list(GET size_file 1 file)
  if(EXISTS ${PROJECT_SOURCE_DIR}/icons/${file})
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME pellvane.png)
  endif()
endforeach()

set(CPACK_PACKAGE_NAME "pellvane")
set(CPACK_PACKAGE_VENDOR "Pellvane")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Share files peer to peer, straight from your computer")
set(CPACK_PACKAGE_CONTACT "Pellvane <hello@pellvane.app>")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
# The libraries come from dpkg-shlibdeps (with them the web engine's helper
# process and Qt's X11 and TLS plugins); named here is what the program only
# starts: pkexec, through which updates are installed, minisign, with which
# the helper checks them, and unzip, with which it takes the package out of
# an update published as a zip archive (and apt-get and dpkg, which it runs;
# they are part of every Debian system).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pkexec, minisign, unzip")
# The pages' icons are emoji; without a colour emoji font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji")
set(CPACK_STRIP_FILES ON)
include(CPack)
