# Installs what a program of one's own builds against, as the component "Development": the
# static libraries, the public headers under include/skiff/, LICENSE, and the CMake package
# Skiff (target Skiff::skiff). The server itself is not part of it.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

# The public headers are the roots below and every header of src/ they include, directly or
# through one another; the rest stay private to the build. A header a program includes on its
# own (not through skiff.h) is added here.
set(SKIFF_PUBLIC_HEADER_ROOTS skiff.h version.h)

function(skiff_public_headers out)
  set(pending ${ARGN})
  set(found)
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST found)
      continue()
    endif()
    list(APPEND found ${header})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                           ${CMAKE_CURRENT_SOURCE_DIR}/src/${header})
    file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/src/${header} includes
         REGEX "^#include <skiff/[^>]+>")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include <skiff/([^>]+)>.*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
skiff_public_headers(SKIFF_PUBLIC_HEADERS ${SKIFF_PUBLIC_HEADER_ROOTS})

set(SKIFF_LAYERS platform registry web soap services wsdl host)
set(skiff_targets skiff)
foreach(layer ${SKIFF_LAYERS})
  list(APPEND skiff_targets skiff_${layer})
endforeach()
foreach(header ${SKIFF_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES src/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/skiff/${folder}
          COMPONENT Development)
endforeach()
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/skiff-dev COMPONENT Development)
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
              ${CMAKE_CURRENT_BINARY_DIR}/SkiffConfigVersion.cmake cmake/SkiffDeb.cmake
        DESTINATION ${skiff_package_dir} COMPONENT Development)
install(DIRECTORY cmake/deb DESTINATION ${skiff_package_dir} COMPONENT Development)
