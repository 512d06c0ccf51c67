# What `cmake --install` puts where, the example settings file, and the
# packages CPack makes: a .zip from the Windows build (a folder to unzip on
# the rig, everything beside the .exe), a .tar.gz and a .deb from Linux.

# The example settings file shows the built-in values, read from the
# headers that hold them.
file(READ ${CMAKE_SOURCE_DIR}/src/rig_constants.hpp bridge_constants)
file(READ ${CMAKE_SOURCE_DIR}/src/wheel_layout.hpp bridge_wheel_constants)
string(APPEND bridge_constants "${bridge_wheel_constants}")
foreach(constant lfs_port platform_port simulink_port wheel_name emulator_name
                 steering_axis brake_axis throttle_axis shift_down_button shift_up_button)
  if(NOT bridge_constants MATCHES "constexpr [a-z0-9_:]+ ${constant} = \"?([^\";]*)\"?;")
    message(FATAL_ERROR "src/rig_constants.hpp or src/wheel_layout.hpp: no ${constant}")
  endif()
  string(TOUPPER ${constant} upper)
  set(BRIDGE_${upper} "${CMAKE_MATCH_1}")
endforeach()
set(BRIDGE_EXAMPLE_INI ${CMAKE_BINARY_DIR}/generated/telemetry-bridge.ini)
# Windows line ends for Notepad on the rig.
if(WIN32)
  set(bridge_ini_newlines CRLF)
else()
  set(bridge_ini_newlines UNIX)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/telemetry-bridge.ini.in ${BRIDGE_EXAMPLE_INI} @ONLY
               NEWLINE_STYLE ${bridge_ini_newlines})

# The rig's README: its own parts around the project README's "On the rig",
# so that the steps are written once.
file(READ ${CMAKE_SOURCE_DIR}/README.md bridge_readme)
string(FIND "${bridge_readme}" "## On the rig\n" bridge_rig_start)
if(bridge_rig_start LESS 0)
  message(FATAL_ERROR "README.md: no \"## On the rig\" section")
endif()
string(SUBSTRING "${bridge_readme}" ${bridge_rig_start} -1 bridge_rig_rest)
string(LENGTH "## On the rig\n" bridge_heading_length)
string(SUBSTRING "${bridge_rig_rest}" ${bridge_heading_length} -1 bridge_rig_after)
string(FIND "${bridge_rig_after}" "\n## " bridge_rig_end)
math(EXPR bridge_rig_end "${bridge_rig_end} + ${bridge_heading_length} + 1")
string(SUBSTRING "${bridge_rig_rest}" 0 ${bridge_rig_end} BRIDGE_ON_THE_RIG)
string(STRIP "${BRIDGE_ON_THE_RIG}" BRIDGE_ON_THE_RIG)
set(BRIDGE_RIG_README ${CMAKE_BINARY_DIR}/generated/README.md)
configure_file(${CMAKE_SOURCE_DIR}/packaging/README-rig.md.in ${BRIDGE_RIG_README} @ONLY
               NEWLINE_STYLE ${bridge_ini_newlines})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)

if(WIN32)
  # The bridge looks for its settings beside itself.
  set(bridge_program_dir .)
  set(bridge_doc_dir .)
  set(bridge_ini_dir .)
else()
  include(GNUInstallDirs)
  set(bridge_program_dir ${CMAKE_INSTALL_BINDIR})
  set(bridge_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/telemetry-bridge)
  # An example beside the documentation; the bridge reads it with --config.
  set(bridge_ini_dir ${bridge_doc_dir})
endif()

install(TARGETS telemetry-bridge telemetry-player telemetry-recorder rig-monitor
        RUNTIME DESTINATION ${bridge_program_dir})
install(FILES ${BRIDGE_RIG_README} ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt
        DESTINATION ${bridge_doc_dir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${bridge_doc_dir})
install(FILES ${BRIDGE_EXAMPLE_INI} DESTINATION ${bridge_ini_dir})
if(NOT WIN32)
  # Debian's place for a package's licence.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${bridge_doc_dir})
  # The .deb's settings, a configuration file that upgrades keep as edited;
  # only the .deb installs it (packaging/per-generator.cmake).
  install(FILES ${BRIDGE_EXAMPLE_INI} DESTINATION /etc COMPONENT system_settings EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_BINARY_DIR}/generated/conffiles "/etc/telemetry-bridge.ini\n")
endif()

set(CPACK_PACKAGE_NAME telemetry-bridge)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Telemetry bridge of a driving-simulator motion rig: LFS OutSim and the wheel to the platform and Simulink")
set(CPACK_PACKAGE_CONTACT "Seed 6b01af63 maintainers <maintainers@users.noreply.c-seed-6b01af63.example>")
set(CPACK_RESOURCE_FILE_README ${BRIDGE_RIG_README})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME telemetry-bridge-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME telemetry-bridge-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  # Depends on the SDL2 and cpp-httplib the build linked, found by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # rig-monitor --plot draws with gnuplot.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnuplot-nox | gnuplot")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/generated/conffiles)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/per-generator.cmake)
endif()
include(CPack)
