# Installs what a program of one's own builds against, as the component "Development": the
# static libraries, every public header under include/skiff/FOLDER/ (and include/skiff/skiff.h),
# and the CMake package Skiff (target Skiff::skiff). The server itself is not part of it.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(SKIFF_LAYERS platform registry web soap services wsdl host)
set(skiff_targets skiff)
foreach(layer ${SKIFF_LAYERS})
  list(APPEND skiff_targets skiff_${layer})
  install(DIRECTORY src/${layer}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/skiff/${layer}
          COMPONENT Development FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES src/skiff.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/skiff COMPONENT Development)
install(TARGETS ${skiff_targets} EXPORT SkiffTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)

set(skiff_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Skiff)
install(EXPORT SkiffTargets NAMESPACE Skiff:: DESTINATION ${skiff_package_dir}
        COMPONENT Development)
configure_package_config_file(cmake/SkiffConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/SkiffConfig.cmake
                              INSTALL_DESTINATION ${skiff_package_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/SkiffConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/SkiffConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/SkiffConfigVersion.cmake
        DESTINATION ${skiff_package_dir} COMPONENT Development)
