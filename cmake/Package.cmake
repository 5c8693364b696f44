# The Debian package: `cpack -G DEB` in the build folder (./dev package does it) packs what
# cmake/Install.cmake installs, under /usr, with the binaries stripped and the dependencies
# read from them by dpkg-shlibdeps.
set(PEMARO_PACKAGE_MAINTAINER "PemaroSetBand maintainers <maintainers@pemaro.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pemarosetband)
set(CPACK_PACKAGE_VENDOR "The PemaroSetBand authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and set the band limits of a dual-band handheld radio")
# The long description as dpkg shows it: lines of at most 79 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "PemaroSetBand reads the band limits of a dual-band (VHF/UHF) handheld radio
over its serial programming cable and writes the limits of another edition
(KA, KB or KC) back.

This package holds the window program, pemarosetband, and the command-line
program, pemarosetband-cli, which does the same transfers without a display,
on several radios at once.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories the package creates are 0755 whatever the umask of whoever builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PACKAGE_NAME pemarosetband)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PEMARO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# cpack (and make install) install what has been built and do not bring the whole project
# (tests, benchmarks, fuzzers) up to date first: ./dev package builds the programs it packs, and
# the package test runs after the build. Without this, cpack spends most of a minute on a build
# that has nothing to do.
if(NOT DEFINED CMAKE_SKIP_INSTALL_ALL_DEPENDENCY)
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
endif()

include(CPack)
