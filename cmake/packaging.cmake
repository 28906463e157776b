# Installation and packages (included by CMakeLists.txt).

# Installation and packages: the program, its manual page and its licence; on Windows the program,
# the manual as plain text and the licence, for a .zip; the static build adds the README, for a
# .tar.gz to unpack into ~/.local or /usr/local; the regular build makes a Debian package, with
# the documents Debian asks for (cmake/debian.cmake).
if(WIN32)
  set(bindir .)
  find_program(GROFF groff)
  if(GROFF)
    add_custom_command(OUTPUT tamrisk.txt
      COMMAND ${GROFF} -man -Tascii -P-cbou ${CMAKE_SOURCE_DIR}/docs/tamrisk.1 > tamrisk.txt
      DEPENDS docs/tamrisk.1 VERBATIM)
    add_custom_target(manual_text ALL DEPENDS tamrisk.txt)
    install(FILES ${CMAKE_BINARY_DIR}/tamrisk.txt DESTINATION .)
  endif()
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  include(GNUInstallDirs)
  set(bindir ${CMAKE_INSTALL_BINDIR})
  if(TAMRISK_STATIC)
    install(FILES docs/tamrisk.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # bin/, share/man/ and share/doc/ at the top of the archive, no folder around them:
    # "tar -C ~/.local -xf" puts each where it belongs.
    set(CPACK_GENERATOR TGZ)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" arch)
    set(CPACK_PACKAGE_FILE_NAME "tamrisk-${PROJECT_VERSION}-linux-${arch}")
  else()
    include(cmake/debian.cmake)
    set(CPACK_GENERATOR DEB)
  endif()
endif()
install(TARGETS tamrisk RUNTIME DESTINATION ${bindir})

# Every package holds the program stripped (CPACK_STRIP_FILES, as "cmake --install --strip"
# does, and without the compilers' .comment notes), and the build keeps its symbols beside it in
# tamrisk.debug, which the stripped copy names in its debug link: a failure report's address is
# turned into a function with tamrisk.debug in the place of the program (CONTRIBUTING.md,
# "Symbols"). The build's own tamrisk, which the tests run, keeps its symbols.
set(CPACK_STRIP_FILES ON)
if(CMAKE_OBJCOPY)
  set(symbols $<TARGET_FILE_DIR:tamrisk>/$<TARGET_FILE_BASE_NAME:tamrisk>.debug)
  add_custom_command(TARGET tamrisk POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:tamrisk> ${symbols} VERBATIM)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_OBJCOPY}
      --remove-section=.comment --add-gnu-debuglink=${symbols}
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${bindir}/$<TARGET_FILE_NAME:tamrisk>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endif()

set(CPACK_PACKAGE_NAME tamrisk)
set(CPACK_PACKAGE_VENDOR "Tamrisk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Tamrisk developers <tamrisk@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # Depends as dpkg-shlibdeps finds them
# The extended description, in lines shorter than 80 columns as Debian asks; CPack puts the
# summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tamrisk scans a folder for a game's resource files and writes a plain-text
list in which every file stands beside its upper-cased resource name,
grouped into sections by kind or by subfolder, for a packer to read.")
include(CPack)
