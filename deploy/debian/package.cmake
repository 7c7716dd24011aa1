# The runtime package: `cpack -G DEB` in a Release tree makes a .deb of the install component
# "Runtime" only (skiff1 with its INI file, the systemd unit, the README); the library, headers
# and CMake package are other components and stay out of it.
set(SKIFF_DEB_DIR ${CMAKE_CURRENT_LIST_DIR})

# Out of a plain `cmake --install`, which installs the development files: the unit names
# /usr/lib/skiff and belongs in the package only.
install(TARGETS skiff1 RUNTIME DESTINATION lib/skiff COMPONENT Runtime EXCLUDE_FROM_ALL)
install(FILES ${SKIFF_DEB_DIR}/skiff1.INI DESTINATION lib/skiff COMPONENT Runtime EXCLUDE_FROM_ALL)
install(FILES ${SKIFF_DEB_DIR}/svrSkiff1.service DESTINATION lib/systemd/system
        COMPONENT Runtime EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${SKIFF_DEB_DIR}/copyright
        DESTINATION share/doc/skiff COMPONENT Runtime EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skiff)
set(CPACK_PACKAGE_VENDOR "Skiff")
set(CPACK_PACKAGE_CONTACT "Skiff developers <skiff@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SOAP 1.1 web-service server (skiff1) as a systemd service")
if(PROJECT_VERSION)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
else()
  set(CPACK_PACKAGE_VERSION 1.0.0)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL Runtime)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME skiff)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${SKIFF_DEB_DIR}/conffiles ${SKIFF_DEB_DIR}/postinst ${SKIFF_DEB_DIR}/prerm
    ${SKIFF_DEB_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
