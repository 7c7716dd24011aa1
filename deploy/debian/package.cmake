# The runtime package: `cpack -G DEB` in a Release tree makes a .deb of skiff1 alone (with its
# INI file, the systemd unit, the README and the copyright file), by the function a program of
# one's own uses too; the library, headers and CMake package stay out of it.
include(${CMAKE_CURRENT_SOURCE_DIR}/cmake/SkiffDeb.cmake)
skiff_add_deb(skiff1 SERVICE svrSkiff1 INI ${CMAKE_CURRENT_LIST_DIR}/skiff1.INI PACKAGE skiff
              USER skiff DESCRIPTION "Skiff 1" CONTACT "Skiff developers <skiff@localhost>"
              SUMMARY "SOAP 1.1 web-service server (skiff1) as a systemd service"
              DOCS ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_LIST_DIR}/copyright)
