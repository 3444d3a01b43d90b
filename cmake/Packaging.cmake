# SPDX-License-Identifier: MIT
# Installing and packaging. Each program of VZ_PROGRAMS goes to bin/, its page docs/<name>.1
# (version and date filled in, gzip -9n) to share/man/man1/, the licence as a Debian copyright
# file and the changelog to share/doc/vzcassette/. `cpack -G DEB` packages that (the package
# build is scripts/package.sh); on Windows, `cpack -G ZIP` holds the .exe files and text pages.
include(GNUInstallDirs)

set(VZ_MAINTAINER "vzcassette developers <vzcassette@example.org>" CACHE STRING
    "Maintainer of the package and of its changelog entries, as: Name <address>")
if(NOT VZ_MAINTAINER MATCHES "^[^<>]+ <[^<> ]+@[^<> ]+>$")
  message(FATAL_ERROR "VZ_MAINTAINER must read Name <address>, not: ${VZ_MAINTAINER}")
endif()

# The installed programs. Each has its manual page docs/<name>.1, and each page names the
# other programs in its SEE ALSO (@VZ_SEE_ALSO@).
set(VZ_PROGRAMS ENCASS DECASS)
if(TARGET SCANCASS)
  list(APPEND VZ_PROGRAMS SCANCASS)
endif()

# ---- CHANGELOG.md: "## <version> - <YYYY-MM-DD>" headings, then "- " items whose further
# lines start with two spaces. The newest entry gives the release date of the manual pages
# and must name the project's version; the Debian changelog is made from all entries.

# Debian's date form (RFC 2822) and the seconds since 1970 of an hour of a day, UTC.
function(vz_day_dates year month day hour rfc2822_var epoch_var)
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day "${day}")
  # Weekday (Sakamoto) and days since 1970-01-01 (the civil-from-days inverse).
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR index "${month} - 1")
  list(GET offsets ${index} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  math(EXPR era "${y} / 400")
  math(EXPR year_of_era "${y} - ${era} * 400")
  if(month GREATER 2)
    math(EXPR shifted "${month} - 3")
  else()
    math(EXPR shifted "${month} + 9")
  endif()
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR epoch "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${hour} * 3600")
  set(days Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET days ${weekday} day_name)
  list(GET months ${index} month_name)
  if(day LESS 10)
    set(day "0${day}")
  endif()
  if(hour LESS 10)
    set(hour "0${hour}")
  endif()
  set(${rfc2822_var} "${day_name}, ${day} ${month_name} ${year} ${hour}:00:00 +0000" PARENT_SCOPE)
  set(${epoch_var} ${epoch} PARENT_SCOPE)
endfunction()

file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md vz_changelog)
# Lines as a list: semicolons would split them, so they travel as the unit separator.
string(ASCII 31 vz_semicolon)
string(REPLACE ";" "${vz_semicolon}" vz_changelog "${vz_changelog}")
string(REPLACE "\n" ";" vz_changelog "${vz_changelog}")
# Debian wants each entry dated after the one before it: releases made on one day are put
# an hour apart, the day's first at midnight.
set(vz_release_days "")
foreach(line IN LISTS vz_changelog)
  if(line MATCHES "^## [^ ]+ - ([0-9-]+)$")
    list(APPEND vz_release_days ${CMAKE_MATCH_1})
  endif()
endforeach()
set(vz_debian_changelog "")
set(vz_trailer "")
foreach(line IN LISTS vz_changelog)
  if(line MATCHES "^## ([^ ]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    set(version ${CMAKE_MATCH_1})
    list(POP_FRONT vz_release_days)
    set(hour 0)
    foreach(older IN LISTS vz_release_days)
      if(older STREQUAL "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
        math(EXPR hour "${hour} + 1")
      endif()
    endforeach()
    vz_day_dates(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${hour} rfc2822 epoch)
    if(NOT DEFINED VZ_RELEASE_DATE)
      if(NOT version STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "CHANGELOG.md: the newest entry is ${version}, the project's "
                            "version is ${PROJECT_VERSION}: add an entry for it")
      endif()
      set(VZ_RELEASE_DATE ${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4})
      set(VZ_RELEASE_EPOCH ${epoch})
    endif()
    string(APPEND vz_debian_changelog "${vz_trailer}"
           "${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
    set(vz_trailer "\n -- ${VZ_MAINTAINER}  ${rfc2822}\n\n")
  elseif(line MATCHES "^## ")
    message(FATAL_ERROR "CHANGELOG.md: a heading must read \"## <version> - <YYYY-MM-DD>\": ${line}")
  elseif(DEFINED VZ_RELEASE_DATE AND line MATCHES "^- (.*)$")
    string(APPEND vz_debian_changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(DEFINED VZ_RELEASE_DATE AND line MATCHES "^  (.*)$")
    string(APPEND vz_debian_changelog "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(NOT DEFINED VZ_RELEASE_DATE)
  message(FATAL_ERROR "CHANGELOG.md holds no entry")
endif()
string(REGEX REPLACE "\n\n$" "\n" vz_trailer "${vz_trailer}")
string(APPEND vz_debian_changelog "${vz_trailer}")
string(REPLACE "${vz_semicolon}" ";" vz_debian_changelog "${vz_debian_changelog}")

# ---- The Debian copyright file (machine-readable format), made from LICENSE: its
# "Copyright (c)" line and its text, each line indented, blank lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE vz_license_holder REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" vz_license_holder "${vz_license_holder}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE vz_license)
string(REGEX REPLACE "^MIT License\n\nCopyright[^\n]*\n\n" "" vz_license "${vz_license}")
string(REGEX REPLACE "\n+$" "" vz_license "${vz_license}")
string(REGEX REPLACE "\n\n" "\n.\n" vz_license "${vz_license}")
string(REGEX REPLACE "\n" "\n " vz_license "${vz_license}")
set(vz_copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${VZ_MAINTAINER}

Files: *
Copyright: ${vz_license_holder}
License: Expat

License: Expat
 ${vz_license}
")

set(vz_doc ${PROJECT_BINARY_DIR}/doc)
set(vz_man ${PROJECT_BINARY_DIR}/man)
# Rewritten only when changed, so that what is made from them is not remade at every run.
function(vz_write_if_changed path content)
  file(WRITE ${path}.new "${content}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${path}.new ${path}
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${path}.new)
endfunction()
vz_write_if_changed(${vz_doc}/copyright "${vz_copyright}")
vz_write_if_changed(${vz_doc}/changelog "${vz_debian_changelog}")

# ---- The manual pages, with the version, the release date and SEE ALSO filled in: gzip -9n
# (no name, no time stamp) for the system, plain text with CR LF line ends for Windows.
set(vz_pages "")
foreach(program IN LISTS VZ_PROGRAMS)
  set(others "")
  foreach(other IN LISTS VZ_PROGRAMS)
    if(NOT other STREQUAL program)
      list(APPEND others ".BR ${other} (1),")
    endif()
  endforeach()
  string(JOIN "\n" VZ_SEE_ALSO ${others})
  configure_file(${PROJECT_SOURCE_DIR}/docs/${program}.1 ${vz_man}/${program}.1 @ONLY)
  if(WIN32)
    add_custom_command(OUTPUT ${vz_man}/${program}.txt
      COMMAND ${CMAKE_COMMAND} -DPAGE=${vz_man}/${program}.1 -DTEXT=${vz_man}/${program}.txt
              -P ${PROJECT_SOURCE_DIR}/cmake/ManText.cmake
      DEPENDS ${vz_man}/${program}.1 ${PROJECT_SOURCE_DIR}/cmake/ManText.cmake VERBATIM)
    list(APPEND vz_pages ${vz_man}/${program}.txt)
  else()
    add_custom_command(OUTPUT ${vz_man}/${program}.1.gz
      COMMAND gzip -9n -k -f ${program}.1
      WORKING_DIRECTORY ${vz_man} DEPENDS ${vz_man}/${program}.1 VERBATIM)
    list(APPEND vz_pages ${vz_man}/${program}.1.gz)
  endif()
endforeach()
if(NOT WIN32)
  add_custom_command(OUTPUT ${vz_doc}/changelog.gz
    COMMAND gzip -9n -k -f changelog
    WORKING_DIRECTORY ${vz_doc} DEPENDS ${vz_doc}/changelog VERBATIM)
  list(APPEND vz_pages ${vz_doc}/changelog.gz)
endif()
add_custom_target(manual_pages ALL DEPENDS ${vz_pages})

# ---- Install rules. An install with stripping (`cmake --install --strip`, CPack) also
# drops the compilers' .comment section, which no program reads.
if(WIN32)
  install(TARGETS ${VZ_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${vz_pages} DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION .)
else()
  install(TARGETS ${VZ_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  foreach(program IN LISTS VZ_PROGRAMS)
    if(CMAKE_OBJCOPY)
      install(CODE "if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
    endif()
  endforeach()
  list(FILTER vz_pages INCLUDE REGEX "\\.1\\.gz$")
  install(FILES ${vz_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${vz_doc}/copyright ${vz_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# ---- CPack. The time stamps in a package: SOURCE_DATE_EPOCH when set, else the time of the
# last commit when configured in a git checkout, else the newest changelog entry's day.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The vzcassette developers")
set(CPACK_PACKAGE_CONTACT "${VZ_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VZ_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "VZ300 cassette converters: .vz snapshots to WAV recordings and back")
# The extended description, wrapped for `apt show`: a paragraph for each program, then one
# for them all.
set(VZ_ABOUT_ENCASS
"ENCASS writes a VZ300 program snapshot (.vz) as the signal of one cassette
record in a WAV file, 22050 Hz, 8-bit, mono: played into the computer's
cassette input, it makes the computer load the program.")
set(VZ_ABOUT_DECASS
"DECASS demodulates such a recording back into a snapshot and verifies the
record's checksum. Its exit status tells a verified snapshot from a complete
but suspect one.")
set(VZ_ABOUT_SCANCASS
"SCANCASS recovers the programs from real captures of a tape: it finds every
record, repairs what the signal allows, merges several captures of the same
tape, and writes each program as a snapshot.")
set(vz_about "")
foreach(program IN LISTS VZ_PROGRAMS)
  list(APPEND vz_about "${VZ_ABOUT_${program}}")
endforeach()
list(APPEND vz_about
"They are command-line programs that report each step on the console and
never write over their input. Manual pages are included.")
string(JOIN "\n\n" CPACK_PACKAGE_DESCRIPTION ${vz_about})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends: from the libraries the programs actually link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE CPACK_VZ_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE vz_git_status ERROR_QUIET)
if(NOT vz_git_status EQUAL 0 OR NOT CPACK_VZ_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  set(CPACK_VZ_SOURCE_DATE_EPOCH ${VZ_RELEASE_EPOCH})
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageTimes.cmake)

# The source package: the sources, without build folders or the repository. The patterns
# are written into CPackSourceConfig.cmake and read again, hence each backslash twice.
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\\\\\1" vz_source_re "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\\\\\1" vz_binary_re "${PROJECT_BINARY_DIR}")
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "^${vz_source_re}/\\\\.git(/|$)"
    "^${vz_source_re}/build[^/]*(/|$)" "^${vz_binary_re}(/|$)" "~$" "\\\\.swp$")
include(CPack)
