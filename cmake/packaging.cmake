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
# Linux has no vJoy: its example names no emulator, so that the bridge
# starts without one; Windows' shows the built-in name, commented out.
if(WIN32)
  set(BRIDGE_EMULATOR_SETTING "# emulator-name = \"${BRIDGE_EMULATOR_NAME}\"")
else()
  string(CONCAT BRIDGE_EMULATOR_SETTING
         "# Linux has no vJoy, so this file sets no emulator (the built-in name is\n"
         "# \"${BRIDGE_EMULATOR_NAME}\"). To have the bridge open and keep a virtual\n"
         "# joystick that a program of yours makes, give its exact name after the\n"
         "# equals sign, in quotes.\n"
         "emulator-name =")
endif()
set(BRIDGE_EXAMPLE_INI ${CMAKE_BINARY_DIR}/generated/telemetry-bridge.ini)
# Windows line ends for Notepad on the rig.
if(WIN32)
  set(bridge_ini_newlines CRLF)
else()
  set(bridge_ini_newlines UNIX)
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/telemetry-bridge.ini.in ${BRIDGE_EXAMPLE_INI} @ONLY
               NEWLINE_STYLE ${bridge_ini_newlines})

# The rig owner's guides, each as its reader opens it: Windows' in plain
# text with Windows line ends, for Notepad; Linux's in Markdown that reads
# as text, without the lines scripts/check-readme reads. Both are made in
# every build, so that the tests of both run on Linux; each system's
# packages carry their own.
set(BRIDGE_WINDOWS_GUIDE ${CMAKE_BINARY_DIR}/generated/README-rig-windows.txt)
configure_file(${CMAKE_SOURCE_DIR}/packaging/README-rig-windows.txt.in ${BRIDGE_WINDOWS_GUIDE} @ONLY
               NEWLINE_STYLE CRLF)
file(READ ${CMAKE_SOURCE_DIR}/packaging/README-rig-linux.md bridge_linux_guide)
string(REGEX REPLACE "<!--[^\n]*-->\n\n?" "" bridge_linux_guide "${bridge_linux_guide}")
set(BRIDGE_LINUX_GUIDE ${CMAKE_BINARY_DIR}/generated/README-rig-linux.md)
file(CONFIGURE OUTPUT ${BRIDGE_LINUX_GUIDE} CONTENT "${bridge_linux_guide}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/README-rig-linux.md)

if(WIN32)
  # The bridge looks for its settings beside itself.
  set(bridge_program_dir .)
  set(bridge_doc_dir .)
  set(bridge_ini_dir .)
  set(BRIDGE_RIG_README ${BRIDGE_WINDOWS_GUIDE})
  set(bridge_readme_name README.txt)
else()
  include(GNUInstallDirs)
  set(bridge_program_dir ${CMAKE_INSTALL_BINDIR})
  set(bridge_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/telemetry-bridge)
  # An example beside the documentation; the bridge reads it from beside
  # itself, from /etc or with --config.
  set(bridge_ini_dir ${bridge_doc_dir})
  set(BRIDGE_RIG_README ${BRIDGE_LINUX_GUIDE})
  set(bridge_readme_name README.md)
endif()

install(TARGETS telemetry-bridge telemetry-player telemetry-recorder rig-monitor
        RUNTIME DESTINATION ${bridge_program_dir})
install(FILES ${BRIDGE_RIG_README} DESTINATION ${bridge_doc_dir} RENAME ${bridge_readme_name})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt
        DESTINATION ${bridge_doc_dir})
install(FILES ${BRIDGE_EXAMPLE_INI} DESTINATION ${bridge_ini_dir})
if(NOT WIN32)
  # Debian's place for a package's licence.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${bridge_doc_dir})
  # The .deb's settings, a configuration file that upgrades keep as edited;
  # only the .deb installs it (packaging/per-generator.cmake).
  install(FILES ${BRIDGE_EXAMPLE_INI} DESTINATION /etc COMPONENT system_settings EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_BINARY_DIR}/generated/conffiles "/etc/telemetry-bridge.ini\n")
  # The service, which runs /usr/bin/telemetry-bridge as the .deb installs it.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/telemetry-bridge.service DESTINATION lib/systemd/system)
  # The guide again at the top of the .tar.gz, beside bin/ and share/, where
  # an unpacked folder is first looked at; only the .tar.gz has it.
  install(FILES ${BRIDGE_LINUX_GUIDE} DESTINATION . RENAME README.md COMPONENT archive_readme EXCLUDE_FROM_ALL)
endif()

# The bridge's manual page from its --help, with Debian's help2man, so that
# it says what the program says; packaging/telemetry-bridge.h2m adds the
# files it reads. Not for a cross build, which cannot run the program; a
# build without help2man makes none and says so.
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_program(BRIDGE_HELP2MAN help2man)
  if(BRIDGE_HELP2MAN)
    set(bridge_man_page ${CMAKE_BINARY_DIR}/man/telemetry-bridge.1)
    add_custom_command(
      OUTPUT ${bridge_man_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${BRIDGE_HELP2MAN} --no-info --version-string=${PROJECT_VERSION}
              "--name=forward LFS OutSim telemetry and a racing wheel to a motion platform and Simulink"
              --include=${CMAKE_SOURCE_DIR}/packaging/telemetry-bridge.h2m --output=${bridge_man_page}
              $<TARGET_FILE:telemetry-bridge>
      COMMAND gzip -9 -n -f ${bridge_man_page}
      DEPENDS telemetry-bridge ${CMAKE_SOURCE_DIR}/packaging/telemetry-bridge.h2m
      COMMENT "The manual page of telemetry-bridge, from its --help"
      VERBATIM)
    add_custom_target(bridge_man_page ALL DEPENDS ${bridge_man_page}.gz)
    install(FILES ${bridge_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(STATUS "help2man not found: no manual page (Debian: help2man, which scripts/setup installs)")
  endif()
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
