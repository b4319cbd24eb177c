# Run by CPack on the packages' staging trees before they are packed, to do
# what Debian's own tools do to a package's files: man pages compressed (-n
# keeps the name and time out of the archive, so a package is the same from
# one build to the next), programs and archives stripped of debugging
# information, notes and comments.
if(NOT CPACK_TOKSWAP_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages install to /usr: configure this build with "
    "-DCMAKE_INSTALL_PREFIX=/usr (it has ${CPACK_TOKSWAP_INSTALL_PREFIX})")
endif()

set(unneeded --remove-section=.comment --remove-section=.note)
file(GLOB_RECURSE files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS files)
  if(file MATCHES "/share/man/man[0-9]/[^/]+\\.[0-9]$")
    set(command gzip -9nf)
  elseif(file MATCHES "/bin/[^/]+$")
    set(command ${CPACK_TOKSWAP_STRIP} --strip-unneeded ${unneeded})
  elseif(file MATCHES "\\.a$")
    set(command ${CPACK_TOKSWAP_STRIP} --strip-debug ${unneeded} --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND ${command} "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${command} failed on ${file}")
  endif()
endforeach()
