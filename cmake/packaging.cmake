# The Debian packages, made by `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (so that the library lands in Debian's
# multiarch directory):
#   tokswap           the programs and their man pages (section utils)
#   libhashtable-dev  the static library, its header, the CMake and
#                     pkg-config files, hashtable(3) (section libdevel)
# Each has copyright and changelog.Debian.gz in usr/share/doc/PACKAGE/.
set(TOKSWAP_MAINTAINER "tokswap developers <tokswap@tokswap.example>" CACHE STRING
  "Maintainer of the Debian packages, as: Full Name <address>")
if(NOT TOKSWAP_MAINTAINER MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ .]+>$")
  message(FATAL_ERROR "TOKSWAP_MAINTAINER is not of the form 'Full Name <user@host.domain>': ${TOKSWAP_MAINTAINER}")
endif()

set(deb_release 1)
set(deb_version ${PROJECT_VERSION}-${deb_release})
set(deb_packages tokswap libhashtable-dev)

# The copyright file carries the terms of LICENSE in Debian's format: each
# line indented, an empty line written as a lone dot.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" license_notice "${license}")
set(license_holder ${CMAKE_MATCH_1})
string(FIND "${license}" "${license_notice}" at)
string(LENGTH "${license_notice}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${license}" ${at} -1 license_terms)
string(STRIP "${license_terms}" license_terms)
string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REPLACE "\n" "\n " license_terms "${license_terms}")
set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${deb_dir}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${deb_dir}/changelog @ONLY)
execute_process(COMMAND gzip -9n INPUT_FILE ${deb_dir}/changelog
  OUTPUT_FILE ${deb_dir}/changelog.Debian.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${deb_dir}/changelog")
endif()
# Only packages get these: a plain `cmake --install` leaves them out.
foreach(package IN LISTS deb_packages)
  install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${package} EXCLUDE_FROM_ALL)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.in
    ${deb_dir}/${package}.overrides @ONLY)
  install(FILES ${deb_dir}/${package}.overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
    COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tokswap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOKSWAP_MAINTAINER})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${deb_packages})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${deb_release})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian folds a description at the line ends given here; its first line is
# the summary.
set(CPACK_DEBIAN_TOKSWAP_PACKAGE_NAME tokswap)
set(CPACK_DEBIAN_TOKSWAP_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOKSWAP_PACKAGE_SHLIBDEPS ON)
string(CONCAT CPACK_DEBIAN_TOKSWAP_DESCRIPTION
  "rename identifiers in a text stream, in one pass\n"
  "tokswap copies standard input to standard output and renames every\n"
  "identifier that a pairs file names to its partner.  All renames happen\n"
  "in one pass, so two names can be swapped.  tokswap-files does the same\n"
  "renaming in place throughout files and directory trees.")
set(CPACK_DEBIAN_LIBHASHTABLE-DEV_PACKAGE_NAME libhashtable-dev)
set(CPACK_DEBIAN_LIBHASHTABLE-DEV_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_DEBIAN_LIBHASHTABLE-DEV_DESCRIPTION
  "open-addressing hash table library with a C interface\n"
  "A generic hash table (open addressing, double hashing, prime sizes)\n"
  "whose items are opaque and handled through five callbacks.  This\n"
  "package holds the static library, its header, hashtable(3), and the\n"
  "CMake and pkg-config files to link against it.")

# What dh_strip and dh_compress would do, and a check that the build lays
# its files out for /usr.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb_staging.cmake)
set(CPACK_TOKSWAP_STRIP ${CMAKE_STRIP})
set(CPACK_TOKSWAP_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
