# What `cmake --install` puts on a system and how CPack packs it as a .deb:
# the tool (sbin: it runs as root), the emulator, the man pages kestrel(8)
# and kestrel-plot(1), the bash completion generated from the tool's own
# tables, and each package's copyright file.
include(GNUInstallDirs)

# The completion script: completion_gen, linked with the commands and the
# emulator's blocks, prints the command table, every command's getopt table
# and the emulator's options and control commands as bash functions.
add_executable(completion_gen ${CMAKE_SOURCE_DIR}/tools/completion_gen.cpp $<TARGET_OBJECTS:simobj>)
target_include_directories(completion_gen PRIVATE ${CMAKE_SOURCE_DIR}/sim)
target_link_libraries(completion_gen PRIVATE kestrel_core Threads::Threads)
set(KESTREL_COMPLETION ${CMAKE_BINARY_DIR}/completion/kestrel)
set(KESTREL_OPTION_LIST ${CMAKE_BINARY_DIR}/completion/options.txt)
add_custom_command(
  OUTPUT ${KESTREL_COMPLETION} ${KESTREL_OPTION_LIST}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/completion
  COMMAND sh -c "\"$1\" bash > \"$2.tmp\" && \"$1\" list > \"$3.tmp\" && mv \"$2.tmp\" \"$2\" && mv \"$3.tmp\" \"$3\""
          sh $<TARGET_FILE:completion_gen> ${KESTREL_COMPLETION} ${KESTREL_OPTION_LIST}
  DEPENDS completion_gen
  COMMENT "Generating the bash completion from the option tables"
  VERBATIM)

# Man pages go in compressed, as man-db reads them and Debian ships them.
set(KESTREL_MAN8 ${CMAKE_SOURCE_DIR}/docs/kestrel.8)
set(KESTREL_MAN8_GZ ${CMAKE_BINARY_DIR}/man/kestrel.8.gz)
set(KESTREL_MAN1_GZ ${CMAKE_BINARY_DIR}/man/kestrel-sim.1.gz)
set(KESTREL_PLOT_MAN1 ${CMAKE_SOURCE_DIR}/docs/kestrel-plot.1)
set(KESTREL_PLOT_MAN1_GZ ${CMAKE_BINARY_DIR}/man/kestrel-plot.1.gz)
add_custom_command(
  OUTPUT ${KESTREL_MAN8_GZ} ${KESTREL_MAN1_GZ} ${KESTREL_PLOT_MAN1_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND sh -c "while [ $# -gt 0 ]; do gzip -9n < \"$1\" > \"$2\" || exit 1; shift 2; done"
          sh ${KESTREL_MAN8} ${KESTREL_MAN8_GZ} ${CMAKE_SOURCE_DIR}/docs/kestrel-sim.1 ${KESTREL_MAN1_GZ}
          ${KESTREL_PLOT_MAN1} ${KESTREL_PLOT_MAN1_GZ}
  DEPENDS ${KESTREL_MAN8} ${CMAKE_SOURCE_DIR}/docs/kestrel-sim.1 ${KESTREL_PLOT_MAN1}
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${KESTREL_COMPLETION} ${KESTREL_OPTION_LIST} ${KESTREL_MAN8_GZ} ${KESTREL_MAN1_GZ}
                  ${KESTREL_PLOT_MAN1_GZ})

# bash-completion loads a command's script on first use from
# DATADIR/bash-completion/completions of every directory in XDG_DATA_DIRS
# (its pkg-config completionsdir is /usr/share/bash-completion/completions),
# so the same relative place serves a /usr package and a /usr/local install.
set(KESTREL_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
    CACHE STRING "Where the bash completion is installed (relative to the prefix)")

# Two packages: the tool alone needs nothing but the C library, the
# emulator (with the shared C++ runtime) comes only where it is wanted.
# A sanitized tree also builds kestrel_plain, the tool as a release build
# links it (no sanitizers, C++ runtime linked in): that is the one installed
# and packed, so that the package a test tree makes is the one that ships
# and a root tool never goes out with the sanitizers' runtime.
if(TARGET kestrel_plain)
  install(TARGETS kestrel_plain DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT tool)
else()
  install(TARGETS kestrel DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT tool)
endif()
install(FILES ${KESTREL_MAN8_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT tool)
install(FILES ${KESTREL_COMPLETION} DESTINATION ${KESTREL_BASH_COMPLETION_DIR} COMPONENT tool)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrel COMPONENT tool)
install(TARGETS kestrel-sim DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sim)
install(FILES ${KESTREL_MAN1_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)
# bash-completion loads a script by the command's name: the same script.
install(FILES ${KESTREL_COMPLETION} DESTINATION ${KESTREL_BASH_COMPLETION_DIR} RENAME kestrel-sim COMPONENT sim)
# The exposition-text module of monitor --prometheus needs the metrics
# library and the shared C++ runtime: a package of its own, so that the
# tool's stays at the C library. The tool looks for it in
# LIBDIR/kestrel/modules under its own prefix (a private directory, two
# levels down, which the package does not run ldconfig for).
# kestrel_packages: each package, then the install component that makes it.
set(kestrel_packages kestrel tool kestrel-sim sim)
if(TARGET kestrel_prom)
  install(TARGETS kestrel_prom LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kestrel/modules COMPONENT prom)
  list(APPEND kestrel_packages kestrel-prometheus prom)
endif()
# kestrel-plot, the SVG drawing of the CSV logs: a Python script that needs
# python3 and gnuplot, in a package of its own for the same reason.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/scripts/kestrel-plot DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plot)
install(FILES ${KESTREL_PLOT_MAN1_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT plot)
list(APPEND kestrel_packages kestrel-plot plot)

# The package's version is the build identity every banner prints.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/libsmu/util/version.h kestrel_build_line
     REGEX "^#define KESTREL_BUILD_STRING ")
string(REGEX REPLACE ".*\"(.*)\".*" "\\1" kestrel_build_string "${kestrel_build_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrel)
set(CPACK_PACKAGE_VERSION "0.${kestrel_build_string}")
set(KESTREL_PACKAGE_CONTACT "kestrel developers <kestrel-dev@example.org>"
    CACHE STRING "Maintainer field of the packages")
set(CPACK_PACKAGE_CONTACT "${KESTREL_PACKAGE_CONTACT}")
# First line the summary, then the long description.
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "bring-up and debug tool for the power management of a PCIe accelerator\nkestrel reads and writes the accelerator's SMN registers, talks to its\npower-management firmware, and drives its clocks, voltages, fans, firmware\ntables and board buses. It runs as root.")
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "emulator of the accelerators kestrel drives, for use without the hardware\nkestrel-sim stands in for up to eight accelerators behind a sysfs tree (their\nregisters, firmware, regulators, sensors and ROM) and for the thermal test\nhandler on loopback TCP, so that kestrel and scripts around it run on any\nLinux machine.")
# Each package's documentation directory holds its changelog (one entry for
# this build, a native package; string(TIMESTAMP) takes SOURCE_DATE_EPOCH
# when it is set) and its copyright file (machine-readable format):
# docs/copyright, then the paragraphs of each library whose headers' code is
# compiled into the package's binaries (the JSON library's in the tool, the
# metrics library's in its module).
string(TIMESTAMP kestrel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(kestrel_copyright_kestrel ${CMAKE_SOURCE_DIR}/docs/copyright-nlohmann-json)
set(kestrel_copyright_kestrel-prometheus ${CMAKE_SOURCE_DIR}/docs/copyright-prometheus-cpp)
set(kestrel_changelogs)
set(kestrel_changelog_dirs)
set(kestrel_changelog_sources)
set(kestrel_package_pairs ${kestrel_packages})
while(kestrel_package_pairs)
  list(POP_FRONT kestrel_package_pairs pkg component)
  set(doc ${CMAKE_BINARY_DIR}/debian/${pkg})
  file(WRITE ${doc}/changelog
       "${pkg} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Build ${kestrel_build_string}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${kestrel_changelog_date}\n")
  list(APPEND kestrel_changelogs ${doc}/changelog.gz)
  list(APPEND kestrel_changelog_dirs ${doc})
  list(APPEND kestrel_changelog_sources ${doc}/changelog)
  install(FILES ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component})
  file(READ ${CMAKE_SOURCE_DIR}/docs/copyright kestrel_copyright)
  foreach(part IN LISTS kestrel_copyright_${pkg})
    file(READ ${part} kestrel_copyright_part)
    string(APPEND kestrel_copyright "\n${kestrel_copyright_part}")
  endforeach()
  file(WRITE ${doc}/copyright "${kestrel_copyright}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/copyright
               ${kestrel_copyright_${pkg}})
  install(FILES ${doc}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${component})
endwhile()
add_custom_command(
  OUTPUT ${kestrel_changelogs}
  COMMAND sh -c "for d in \"$@\"; do gzip -9n < \"$d/changelog\" > \"$d/changelog.gz\" || exit 1; done"
          sh ${kestrel_changelog_dirs}
  DEPENDS ${kestrel_changelog_sources}
  VERBATIM)
add_custom_target(changelogs ALL DEPENDS ${kestrel_changelogs})

set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time dependencies are read from the binaries (dpkg-shlibdeps): the
# tool carries its C++ runtime (linked statically unless sanitized), the
# emulator needs the shared one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool sim plot)
set(CPACK_DEBIAN_PLOT_PACKAGE_NAME kestrel-plot)
set(CPACK_DEBIAN_PLOT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PLOT_PACKAGE_DEPENDS "python3, gnuplot-nox | gnuplot")
set(CPACK_DEBIAN_PLOT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PLOT_DESCRIPTION
    "SVG plots of kestrel's CSV logs\nkestrel-plot draws a monitor, monitor-table or fan-demonstration log\n(temperatures, clocks and power against time, one panel each) with gnuplot.")
if(TARGET kestrel_prom)
  list(APPEND CPACK_COMPONENTS_ALL prom)
  set(CPACK_DEBIAN_PROM_PACKAGE_NAME kestrel-prometheus)
  set(CPACK_DEBIAN_PROM_PACKAGE_DEPENDS "kestrel (= ${CPACK_PACKAGE_VERSION})")
  set(CPACK_DEBIAN_PROM_DESCRIPTION
      "metrics text output of kestrel monitor\nThe module kestrel monitor --prometheus loads to write each snapshot in the\ntext exposition format for a node exporter's text-file collector.")
  set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS kestrel-prometheus)
endif()
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kestrel)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_SIM_PACKAGE_NAME kestrel-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIM_PACKAGE_RECOMMENDS kestrel)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
