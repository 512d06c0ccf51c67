# Read by CPack for each package it makes. The .deb alone also installs the
# example settings as /etc/telemetry-bridge.ini: a .tar.gz unpacks anywhere,
# and installing it must never write to the system's /etc.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified system_settings)
endif()
# The .tar.gz has the guide at its top too, beside bin/ and share/.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified archive_readme)
  # Still one folder, named as the package, as without components.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
