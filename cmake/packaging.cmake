# Installation (the program, the library as a CMake and pkg-config package,
# the man pages) and the Debian package made from it by `cpack -G DEB`.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(hashtable_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hashtable)

install(TARGETS tokswap tokswap-files RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed users write #include <hashtable/hashtable.h>.
install(TARGETS hashtable EXPORT hashtableTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES hashtable/hashtable.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hashtable)

# A sanitized library calls into the sanitizer runtimes, so whoever links it
# must link those too.  The library needs nothing else: it is built without
# exceptions and RTTI and calls only malloc, calloc and free, so a C program
# links it with the C compiler alone.
if(TOKSWAP_SANITIZE)
  # Clang's function-type check is C++ only and needs the C++ runtime's type
  # information, which a C program does not link.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(hashtable PRIVATE -fno-sanitize=function)
  endif()
  set(hashtable_sanitize_link -fsanitize=address,undefined)
  target_link_options(hashtable INTERFACE ${hashtable_sanitize_link})
  set(HASHTABLE_PC_EXTRA_LIBS " ${hashtable_sanitize_link}")
else()
  set(HASHTABLE_PC_EXTRA_LIBS "")
endif()

install(EXPORT hashtableTargets NAMESPACE hashtable:: DESTINATION ${hashtable_cmake_dir})
configure_package_config_file(cmake/hashtableConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/hashtableConfig.cmake
  INSTALL_DESTINATION ${hashtable_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/hashtableConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hashtableConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/hashtableConfigVersion.cmake
  DESTINATION ${hashtable_cmake_dir})

# The .pc file finds its prefix from where it lies, so the installed tree
# can be moved (cmake --install --prefix, a package's staging directory).
file(RELATIVE_PATH HASHTABLE_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" HASHTABLE_PC_TO_PREFIX "${HASHTABLE_PC_TO_PREFIX}")
configure_file(cmake/hashtable.pc.in ${CMAKE_CURRENT_BINARY_DIR}/hashtable.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/hashtable.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES docs/tokswap.1 docs/tokswap-files.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/hashtable.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# The Debian package.  The architecture is dpkg's own; the dependencies are
# those dpkg-shlibdeps finds for the program.
set(TOKSWAP_PACKAGE_CONTACT "tokswap developers <tokswap@localhost>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME tokswap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOKSWAP_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rename identifiers in a text stream, in one pass")
# Debian folds the description at the line ends given here.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "tokswap copies standard input to standard output and renames every\n"
  "identifier that a pairs file names to its partner.  All renames happen\n"
  "in one pass, so two names can be swapped.  tokswap-files does the same\n"
  "renaming in place throughout files and directory trees.\n"
  "The package also holds the open-addressing hash table library that\n"
  "tokswap is built on: a static library with a C interface, its header,\n"
  "and CMake and pkg-config files to link against it.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/gzip_man_pages.cmake)
include(CPack)
