# What `cmake --install` puts where, and the packages CPack makes of it: a Debian package on Linux,
# a zip of the same tree from the Windows build. The tree:
#   bin/ovhost                                   the tool
#   lib/notewarden/Notewarden.ovm                the module, found from bin/ by ovhost
#   share/man/man1/ovhost.1, share/bash-completion/completions/ovhost
#   share/doc/notewarden/                        README, licence, the example module's sources
#   include/ovm/, lib/libovm-runtime.a, lib/cmake/ovm-runtime/
#                                                the runtime package for module authors
# No installed file names the build folder: debug information names it as "." (set in the root).

set(notewarden_docdir ${CMAKE_INSTALL_DATADIR}/doc/notewarden)
set(ovm_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/ovm-runtime)

install(TARGETS ovhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A module is a LIBRARY on every system; ovhost looks for it in ../lib/notewarden/.
install(TARGETS Notewarden LIBRARY DESTINATION lib/notewarden)
if(TARGET ovhost_man)
    install(FILES ${CMAKE_BINARY_DIR}/ovhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(TARGET ovhost_bash_completion)
    install(FILES ${CMAKE_BINARY_DIR}/ovhost.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ovhost)
endif()
install(FILES README.md LICENSE DESTINATION ${notewarden_docdir})
install(FILES
    examples/transpose/CMakeLists.txt
    examples/transpose/Transpose.cpp
    examples/transpose/Transpose.h
    examples/transpose/Transpose.xml
    examples/transpose/TransposeRegistration.cpp
    DESTINATION ${notewarden_docdir}/examples/transpose)

# The runtime package. Its headers keep their folders, so that a module includes them as this
# project does ("runtime/MpBase.h"): include/ovm/ is the include folder ovm::runtime gives.
install(TARGETS ovm_runtime EXPORT ovm-runtime-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY runtime pins DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovm FILES_MATCHING PATTERN "*.h")
install(FILES entry/MpFactory.h entry/ModuleRegistrations.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ovm/entry)
install(EXPORT ovm-runtime-targets NAMESPACE ovm:: DESTINATION ${ovm_cmakedir})
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/ovm-runtime-config.cmake.in ${CMAKE_BINARY_DIR}/ovm-runtime-config.cmake
    INSTALL_DESTINATION ${ovm_cmakedir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ovm-runtime-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_BINARY_DIR}/ovm-runtime-config.cmake
    ${CMAKE_BINARY_DIR}/ovm-runtime-config-version.cmake
    cmake/OvmAddModule.cmake
    DESTINATION ${ovm_cmakedir})
install(FILES
    entry/module/CxxRuntimeRelease.cpp
    entry/module/DescriptionSection.S
    entry/module/Module.manifest
    entry/module/ModuleExport.cpp
    entry/module/ModuleExports.def.in
    entry/module/ModuleResources.rc.in
    entry/module/module.map
    DESTINATION ${ovm_cmakedir}/module)

# Packages: `cpack` in the build folder makes the Debian package here and the zip in a Windows build.
set(NOTEWARDEN_PACKAGE_MAINTAINER "Notewarden developers <developers@notewarden.invalid>"
    CACHE STRING "the Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME notewarden)
set(CPACK_PACKAGE_VENDOR "Notewarden developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI diagnostic plugin module for Orvalis, with the stand-in host ovhost")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Notewarden.ovm logs every MIDI message with the sample position at which it\n"
    "arrived, and plays such a log back. ovhost loads a plugin module by file and\n"
    "drives it as the host does: MIDI files through any plugin, logs decoded,\n"
    "compared and plotted.\n"
    "\n"
    "The package also holds the plugin runtime every module of the host needs\n"
    "(the CMake package ovm-runtime: the target ovm::runtime and the function\n"
    "ovm_add_module), on which other modules are built.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NOTEWARDEN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# `ovhost live` loads JACK's client library when it runs, so dpkg-shlibdeps does not see it; every
# other command works without it.
if(NOT WIN32)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
endif()
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/\\\\.deps/")
include(CPack)
