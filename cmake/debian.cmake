# The Debian package's documents where and as Debian keeps them: the manual page and the change
# log compressed by gzip -9n (the most, and no name or time stamp, so that a build gives the same
# bytes each time), and the licence as a machine-readable copyright file.
find_program(TAMRISK_GZIP gzip REQUIRED)
function(tamrisk_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${TAMRISK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
tamrisk_gzip(docs/tamrisk.1 tamrisk.1.gz)
tamrisk_gzip(CHANGELOG.md changelog.gz)
add_custom_target(debian_docs ALL DEPENDS tamrisk.1.gz changelog.gz)

# The copyright file holds LICENSE's holders and terms: the terms as the License field's body,
# each line indented by a space and an empty line written " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" TAMRISK_COPYRIGHT "${licence}")
set(TAMRISK_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission" terms_start)
string(SUBSTRING "${licence}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " TAMRISK_LICENCE_TERMS " ${terms}")
configure_file(cmake/copyright.in copyright @ONLY)

install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tamrisk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
