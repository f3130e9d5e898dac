# The files Debian policy asks of every package in /usr/share/doc/spieluhr: the licence as a
# machine-readable copyright file (made from LICENSE, so the text has one home) and the changelog.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE spieluhr_license)
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)" spieluhr_copyright_line "${spieluhr_license}")
set(spieluhr_copyright_header
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: spieluhr\n"
    "\n"
    "Files: *\n"
    "Copyright: ${CMAKE_MATCH_1}\n"
    "License: Expat\n")
# The licence text proper, without its title and copyright line, indented as the format wants it.
string(REGEX REPLACE "^.*\nCopyright[^\n]*\n\n" "" spieluhr_license "${spieluhr_license}")
string(REGEX REPLACE "\n+$" "" spieluhr_license "${spieluhr_license}")
string(REPLACE "\n\n" "\n.\n" spieluhr_license "${spieluhr_license}")
string(REPLACE "\n" "\n " spieluhr_license " ${spieluhr_license}")
string(CONCAT spieluhr_copyright ${spieluhr_copyright_header} "${spieluhr_license}\n")
file(CONFIGURE OUTPUT copyright CONTENT "${spieluhr_copyright}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A package whose version has no Debian revision is native: its changelog is changelog.gz. The
# entries are signed by the package's maintainer.
configure_file(${PROJECT_SOURCE_DIR}/docs/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz
  COMMAND gzip -9 --no-name --stdout ${PROJECT_BINARY_DIR}/changelog > changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/changelog)
add_custom_target(compressed_changelog ALL DEPENDS changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
