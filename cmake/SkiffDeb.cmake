# skiff_add_deb(<target> SERVICE <unit name> INI <file>
#               [PACKAGE <name>] [USER <name>] [DESCRIPTION <text>] [SUMMARY <text>]
#               [CONTACT <text>] [VERSION <x.y.z>] [DEPENDS <debian deps>] [DOCS <files...>])
#
# Makes `cpack -G DEB` in the build tree give the program <target> a Debian package as skiff1's
# is: the binary and its INI file (a conffile: an upgrade keeps the operator's edits) in
# /usr/lib/<package>/, a systemd unit <unit name>.service running it as the system user <user>
# (made on install, removed on purge) with NoNewPrivileges, ProtectSystem=strict (only its
# directory writable, for the admin store), PrivateTmp and the kernel and device protections,
# and the maintainer scripts that enable, restart, stop and clean up. PACKAGE defaults to the
# target's name, USER to the package's. The files are the install component "Runtime",
# installed by cpack only (a plain `cmake --install` leaves them out). Call it once per project.
set(SKIFF_DEB_TEMPLATES ${CMAKE_CURRENT_LIST_DIR}/deb)

function(skiff_add_deb target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
                        "SERVICE;INI;PACKAGE;USER;DESCRIPTION;SUMMARY;CONTACT;VERSION"
                        "DEPENDS;DOCS")
  if(NOT arg_SERVICE OR NOT arg_INI)
    message(FATAL_ERROR "skiff_add_deb(${target}) needs SERVICE and INI")
  endif()
  get_target_property(output ${target} OUTPUT_NAME)
  if(NOT output)
    set(output ${target})
  endif()
  set(SKIFF_DEB_PROGRAM ${output})
  set(SKIFF_DEB_SERVICE ${arg_SERVICE})
  set(SKIFF_DEB_PACKAGE ${target})
  if(arg_PACKAGE)
    set(SKIFF_DEB_PACKAGE ${arg_PACKAGE})
  endif()
  set(SKIFF_DEB_USER ${SKIFF_DEB_PACKAGE})
  if(arg_USER)
    set(SKIFF_DEB_USER ${arg_USER})
  endif()
  set(SKIFF_DEB_DESCRIPTION ${arg_SERVICE})
  if(arg_DESCRIPTION)
    set(SKIFF_DEB_DESCRIPTION ${arg_DESCRIPTION})
  endif()
  set(SKIFF_DEB_DIR /usr/lib/${SKIFF_DEB_PACKAGE})

  set(out ${CMAKE_CURRENT_BINARY_DIR}/skiff_deb)
  foreach(script postinst prerm postrm)
    configure_file(${SKIFF_DEB_TEMPLATES}/${script}.in ${out}/${script} @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  configure_file(${SKIFF_DEB_TEMPLATES}/unit.service.in ${out}/${arg_SERVICE}.service @ONLY)
  get_filename_component(ini_name ${arg_INI} NAME)
  if(NOT ini_name STREQUAL "${output}.INI")
    message(FATAL_ERROR "skiff_add_deb(${target}): the INI file must be named ${output}.INI")
  endif()
  file(WRITE ${out}/conffiles "${SKIFF_DEB_DIR}/${ini_name}\n")

  install(TARGETS ${target} RUNTIME DESTINATION lib/${SKIFF_DEB_PACKAGE} COMPONENT Runtime
          EXCLUDE_FROM_ALL)
  install(FILES ${arg_INI} DESTINATION lib/${SKIFF_DEB_PACKAGE} COMPONENT Runtime
          EXCLUDE_FROM_ALL)
  install(FILES ${out}/${arg_SERVICE}.service DESTINATION lib/systemd/system COMPONENT Runtime
          EXCLUDE_FROM_ALL)
  if(arg_DOCS)
    install(FILES ${arg_DOCS} DESTINATION share/doc/${SKIFF_DEB_PACKAGE} COMPONENT Runtime
            EXCLUDE_FROM_ALL)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${SKIFF_DEB_PACKAGE})
  set(CPACK_PACKAGE_VENDOR ${SKIFF_DEB_PACKAGE})
  set(CPACK_PACKAGE_CONTACT "${SKIFF_DEB_PACKAGE} maintainers <root@localhost>")
  if(arg_CONTACT)
    set(CPACK_PACKAGE_CONTACT ${arg_CONTACT})
  endif()
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${SKIFF_DEB_DESCRIPTION} (SOAP service)")
  if(arg_SUMMARY)
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${arg_SUMMARY})
  endif()
  if(arg_VERSION)
    set(CPACK_PACKAGE_VERSION ${arg_VERSION})
  elseif(PROJECT_VERSION)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  else()
    set(CPACK_PACKAGE_VERSION 1.0.0)
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_COMPONENTS_ALL Runtime)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${SKIFF_DEB_PACKAGE})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser")
  if(arg_DEPENDS)
    string(JOIN ", " extra ${arg_DEPENDS})
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser, ${extra}")
  endif()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${out}/conffiles ${out}/postinst ${out}/prerm
                                                 ${out}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endfunction()
