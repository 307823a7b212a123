# Reads packaging/changelog, the Debian changelog that is the one history of releases, into:
#   SENSORCFG_CHANGELOG_VERSION     the newest entry's version
#   SENSORCFG_CHANGELOG_MAINTAINER  the newest entry's "Name <address>", the package's maintainer
#   SENSORCFG_APPSTREAM_RELEASES    <release> elements for the AppStream metadata, newest first
# Entries have the usual form:
#   sensorcfg (0.2.0) bookworm; urgency=medium
#   <blank line>
#     * A change, which may go on
#       on indented lines.
#   <blank line>
#    -- Name <address>  Wed, 16 Dec 2026 12:00:00 +0000

set(SENSORCFG_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SENSORCFG_CHANGELOG})

# CMake lists are ';'-separated, and a changelog line may hold one: it travels as this character.
string(ASCII 30 semicolon)

function(sensorcfg_xml_text text out)
    string(REPLACE "&" "&amp;" text "${text}")
    string(REPLACE "<" "&lt;" text "${text}")
    string(REPLACE ">" "&gt;" text "${text}")
    string(REPLACE "${semicolon}" ";" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# "Wed, 16 Dec 2026 12:00:00 +0000" -> "2026-12-16"
function(sensorcfg_iso_date day month year out)
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months "${month}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "${SENSORCFG_CHANGELOG}: \"${month}\" is not a month")
    endif()
    math(EXPR number "${index} + 1")
    if(number LESS 10)
        set(number "0${number}")
    endif()
    if(day LESS 10)
        set(day "0${day}")
    endif()
    set(${out} "${year}-${number}-${day}" PARENT_SCOPE)
endfunction()

file(READ ${SENSORCFG_CHANGELOG} rest)
string(REPLACE ";" "${semicolon}" rest "${rest}")
set(header_pattern "^[ \n]*sensorcfg \\(([^)]+)\\)[^\n]*\n")
set(trailer_pattern "^\n -- ([^<\n]+ <[^>\n]+>)  [A-Za-z]+, ([0-9]+) ([A-Za-z]+) ([0-9]+) [^\n]*")
set(SENSORCFG_CHANGELOG_VERSION "")
set(SENSORCFG_APPSTREAM_RELEASES "")
while(rest MATCHES "${header_pattern}")
    set(version "${CMAKE_MATCH_1}")
    string(LENGTH "${CMAKE_MATCH_0}" header_length)
    string(FIND "${rest}" "\n -- " trailer_start)
    if(trailer_start EQUAL -1)
        message(FATAL_ERROR "${SENSORCFG_CHANGELOG}: the entry for ${version} has no \" -- \" line")
    endif()
    math(EXPR body_length "${trailer_start} - ${header_length}")
    string(SUBSTRING "${rest}" ${header_length} ${body_length} body)
    string(SUBSTRING "${rest}" ${trailer_start} -1 rest)
    if(NOT rest MATCHES "${trailer_pattern}")
        message(FATAL_ERROR "${SENSORCFG_CHANGELOG}: the \" -- \" line of ${version} is not "
                            "\" -- Name <address>  Day, DD Mon YYYY HH:MM:SS +ZZZZ\"")
    endif()
    set(maintainer "${CMAKE_MATCH_1}")
    sensorcfg_iso_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
    string(LENGTH "${CMAKE_MATCH_0}" trailer_length)
    string(SUBSTRING "${rest}" ${trailer_length} -1 rest)

    # One <li> per "  * " item, its continuation lines joined with blanks.
    string(REGEX REPLACE "\n[ ]+\\* " "\n* " body "${body}")
    string(REGEX REPLACE "\n[ ]+" " " body "${body}")
    string(REGEX MATCHALL "\n\\* [^\n]+" items "${body}")
    set(list_items "")
    foreach(item IN LISTS items)
        string(SUBSTRING "${item}" 3 -1 item)
        sensorcfg_xml_text("${item}" item)
        string(APPEND list_items "          <li>${item}</li>\n")
    endforeach()
    string(APPEND SENSORCFG_APPSTREAM_RELEASES
        "    <release version=\"${version}\" date=\"${date}\">\n"
        "      <description>\n        <ul>\n${list_items}        </ul>\n      </description>\n"
        "    </release>\n")
    if(SENSORCFG_CHANGELOG_VERSION STREQUAL "")
        set(SENSORCFG_CHANGELOG_VERSION "${version}")
        string(REPLACE "${semicolon}" ";" SENSORCFG_CHANGELOG_MAINTAINER "${maintainer}")
    endif()
endwhile()
string(REGEX REPLACE "\n$" "" SENSORCFG_APPSTREAM_RELEASES "${SENSORCFG_APPSTREAM_RELEASES}")
if(SENSORCFG_CHANGELOG_VERSION STREQUAL "")
    message(FATAL_ERROR "${SENSORCFG_CHANGELOG}: no entry found")
endif()
