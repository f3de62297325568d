# Writes the files the Debian package carries beside the programs, run at build time as
# `cmake -P`: the changelog made from NEWS, the copyright made from LICENSE, the manual pages gzipped.
#
# Takes: NEWS, LICENSE, MAINTAINER ("Name <address>"), PACKAGE, MAN_PAGES (a list of pages,
# separated by commas), MAN_DIR (the folder the pages are in, each language in a folder of its
# own), GZIP and OUTPUT_DIR, which receives changelog.gz, copyright and man/<page>.gz, where
# <page> is the page's path within MAN_DIR (fr/quadrillette.1). Everything is gzipped with -9n,
# as Debian wants: no name nor time inside, so the same input gives the same bytes on every build.

function(Gzip Source Target)
  execute_process(COMMAND ${GZIP} -9n -c ${Source} OUTPUT_FILE ${Target} RESULT_VARIABLE Failed)
  if(Failed)
    message(FATAL_ERROR "gzip ${Source}: ${Failed}")
  endif()
endfunction()

# "Wed, 16 Dec 2026 00:00:00 +0000" for 2026-12-16; the day of the week by Sakamoto's rule.
function(ChangelogDate Year Month Day Result)
  set(Offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(Days Sun Mon Tue Wed Thu Fri Sat)
  set(Months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR Index "${Month} - 1")
  list(GET Offsets ${Index} Offset)
  list(GET Months ${Index} MonthName)
  set(Y ${Year})
  if(Month LESS 3)
    math(EXPR Y "${Y} - 1")
  endif()
  math(EXPR Weekday "(${Y} + ${Y} / 4 - ${Y} / 100 + ${Y} / 400 + ${Offset} + ${Day}) % 7")
  list(GET Days ${Weekday} DayName)
  set(${Result} "${DayName}, ${Day} ${MonthName} ${Year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# NEWS: a release opens with "Quadrillette VERSION (YYYY-MM-DD)" at the start of a line, its
# notes are indented; each release becomes a Debian changelog entry with the same notes.
file(READ ${NEWS} News)
set(Heading "Quadrillette ([^ \n]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)\n")
string(REGEX MATCHALL "(^|\n)${Heading}" Headings "${News}")
if(NOT Headings)
  message(FATAL_ERROR "${NEWS}: no release (a line \"Quadrillette VERSION (YYYY-MM-DD)\")")
endif()
set(Changelog "")
foreach(Line IN LISTS Headings)
  string(REGEX MATCH "${Heading}" Line "${Line}")
  set(Version ${CMAKE_MATCH_1})
  ChangelogDate(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} Date)
  # The notes run from this heading to the next one, or to the end.
  string(FIND "${News}" "${Line}" Start)
  string(LENGTH "${Line}" Length)
  math(EXPR Start "${Start} + ${Length}")
  string(SUBSTRING "${News}" ${Start} -1 Notes)
  string(REGEX MATCH "\n${Heading}" Next "${Notes}")
  if(Next)
    string(FIND "${Notes}" "${Next}" End)
    string(SUBSTRING "${Notes}" 0 ${End} Notes)
  endif()
  string(STRIP "${Notes}" Notes)
  set(Notes "  ${Notes}")
  if(Notes STREQUAL "  " OR Notes MATCHES "\n[^ \n]")
    message(FATAL_ERROR "${NEWS}: the notes of ${Version} are missing or not indented")
  endif()
  string(APPEND Changelog "${PACKAGE} (${Version}) unstable; urgency=medium\n\n${Notes}\n\n -- ${MAINTAINER}  ${Date}\n\n")
endforeach()
string(STRIP "${Changelog}" Changelog)
file(MAKE_DIRECTORY ${OUTPUT_DIR}/man)
file(WRITE ${OUTPUT_DIR}/changelog "${Changelog}\n")
Gzip(${OUTPUT_DIR}/changelog ${OUTPUT_DIR}/changelog.gz)
file(REMOVE ${OUTPUT_DIR}/changelog)

# LICENSE: its copyright line and its text, in the machine-readable copyright format. Nothing of
# others' is in the sources, so one paragraph covers every file.
file(READ ${LICENSE} Licence)
if(NOT Licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*)$")
  message(FATAL_ERROR "${LICENSE}: no line \"Copyright (c) ...\" followed by the licence")
endif()
set(Holders "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" Text)
string(REPLACE "\n" "\n " Text " ${Text}")
string(REPLACE "\n \n" "\n .\n" Text "${Text}")
file(WRITE ${OUTPUT_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: Quadrillette\n"
  "Comment: Released under the MIT licence, whose text Debian names Expat.\n"
  "\n"
  "Files: *\n"
  "Copyright: ${Holders}\n"
  "License: Expat\n"
  "\n"
  "License: Expat\n"
  "${Text}\n")

string(REPLACE "," ";" MAN_PAGES "${MAN_PAGES}")
foreach(Page IN LISTS MAN_PAGES)
  file(RELATIVE_PATH Name ${MAN_DIR} ${Page})
  get_filename_component(Folder ${OUTPUT_DIR}/man/${Name} DIRECTORY)
  file(MAKE_DIRECTORY ${Folder})
  Gzip(${Page} ${OUTPUT_DIR}/man/${Name}.gz)
endforeach()
