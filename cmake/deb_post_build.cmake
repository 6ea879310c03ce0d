# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the finished Debian packages,
# for what CPack's Debian generator does not do as Debian does it.  Each
# package is unpacked with dpkg-deb, changed, given a new md5sums file and
# built again:
#  - The library's package (CPACK_TARVO_TRIGGER_PACKAGE) has dpkg run
#    ldconfig through the trigger that its control archive declares
#    ("activate-noawait ldconfig", packaging/debian/libtarvo1.triggers).
#    CPack also adds a postinst and a postrm that call ldconfig themselves:
#    they are taken out.  Anything else in them stops the packaging, so that
#    nothing is dropped unseen.
#  - A -dbgsym package gets its documentation folder as a link to that of
#    the package it belongs to (it depends on exactly that version), as
#    Debian's own debug packages have it, its .debug files lose the
#    executable bits, and its md5sums file names the files by their path in
#    the package (CPack's names the build folder's).
#  - The binaries of the other packages lose the .comment section (the
#    compilers' names), which the strip of CPack leaves in, as Debian's
#    does not.
#  - The other packages get a lintian override for the one tag that is
#    about the Debian archive: an initial upload closes the bug in which it
#    was announced, and these packages are not uploaded there.
find_program(dpkg_deb dpkg-deb REQUIRED)
find_program(objcopy objcopy REQUIRED)

function(tarvo_md5sums tree)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  list(SORT files)
  set(lines "")
  foreach(f IN LISTS files)
    if(f MATCHES "^DEBIAN/" OR IS_SYMLINK ${tree}/${f})
      continue()
    endif()
    file(MD5 ${tree}/${f} sum)
    string(APPEND lines "${sum}  ${f}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${lines}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "^([^_]+)_[^_]+_[^_]+\\.d?deb$")
    continue()
  endif()
  set(pkg ${CMAKE_MATCH_1})
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)

  if(pkg STREQUAL CPACK_TARVO_TRIGGER_PACKAGE)
    if(NOT EXISTS ${tree}/DEBIAN/triggers)
      message(FATAL_ERROR "${name} has no triggers file")
    endif()
    foreach(script postinst postrm)
      if(NOT EXISTS ${tree}/DEBIAN/${script})
        continue()
      endif()
      file(READ ${tree}/DEBIAN/${script} text)
      # Without the shell line, set -e, the one condition and the ldconfig
      # call nothing may remain.
      string(REGEX REPLACE "#![^\n]*\n|set -e\n|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n|[ \t]*ldconfig\n|fi\n"
        "" rest "${text}")
      string(STRIP "${rest}" rest)
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${name}: ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endforeach()
  endif()

  if(pkg MATCHES "^(.+)-dbgsym$")
    set(owner ${CMAKE_MATCH_1})
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${pkg} SYMBOLIC)
    file(GLOB_RECURSE debug_files ${tree}/usr/lib/debug/*.debug)
    foreach(f IN LISTS debug_files)
      file(CHMOD ${f} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endforeach()
  else()
    file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/usr/*)
    foreach(f IN LISTS files)
      if(NOT IS_SYMLINK ${f})
        file(READ ${f} magic LIMIT 4 HEX)
        if(magic STREQUAL "7f454c46")
          execute_process(COMMAND ${objcopy} --remove-section=.comment ${f} COMMAND_ERROR_IS_FATAL ANY)
        endif()
      endif()
    endforeach()
    file(WRITE ${tree}/usr/share/lintian/overrides/${pkg}
"# Built outside the Debian archive: there is no bug announcing the package
# for the first upload to close.
${pkg}: initial-upload-closes-no-bugs
")
    # Modes of their own, whatever the umask of the packaging run.
    foreach(dir usr usr/share usr/share/lintian usr/share/lintian/overrides)
      file(CHMOD ${tree}/${dir} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    file(CHMOD ${tree}/usr/share/lintian/overrides/${pkg}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()

  tarvo_md5sums(${tree})
  execute_process(COMMAND ${dpkg_deb} --root-owner-group -Zgzip --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
