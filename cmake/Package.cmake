# Installation layout and the Debian package.
#
#   bin/trevilon                          the program
#   share/trevilon/                       the shipped files it copies into a
#                                         new program directory, the sample
#                                         disk and its sources (sample/)
#   ${TREVILON_INSTALL_HELPERDIR}/        helper programs it runs (lib/trevilon)
#   share/man/man1/trevilon.1.gz          made from --help by help2man, with
#                                         packaging/trevilon.h2m's sections
#   share/applications/trevilon.desktop, share/icons/hicolor/NxN/apps/trevilon.png
#   share/doc/trevilon/copyright, changelog.gz, README.md
#
# The program finds share/trevilon from its own executable (host/paths.cpp),
# so the tree runs wherever it is unpacked.

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_out ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_out})

target_compile_definitions(trevilon PRIVATE TREVILON_VERSION="${PROJECT_VERSION}")

# The changelog's newest entry names the version the package is built as.
file(STRINGS ${_pkg}/changelog _top LIMIT_COUNT 1)
if(NOT _top MATCHES "^trevilon \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${_top}', not version ${PROJECT_VERSION} of project()")
endif()

# Full RELRO: the symbol table is bound at start and then read-only.
target_link_options(trevilon PRIVATE LINKER:-z,relro LINKER:-z,now)
install(TARGETS trevilon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cpack, --strip) also drops the compiler's notes, as
# Debian's own packages do.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trevilon\")
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/assets/TREVILON.INI ${PROJECT_SOURCE_DIR}/assets/TREVILON.LNG
              ${PROJECT_SOURCE_DIR}/assets/DEUTSCH.LNG ${TREVILON_DATA_FILE}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/trevilon)
if(TARGET trevilon_sample)
  install(FILES ${CMAKE_BINARY_DIR}/assets/SAMPLE.IMG DESTINATION ${CMAKE_INSTALL_DATADIR}/trevilon)
else()
  message(WARNING "mkfs.fat or mcopy not found: the sample disk is neither built nor installed")
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/sample/ DESTINATION ${CMAKE_INSTALL_DATADIR}/trevilon/sample)

# The changelog's newest date stands for the build's time in what is
# generated (the manual page's date), so a rebuild makes the same bytes.
file(STRINGS ${_pkg}/changelog _signoff REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" _signoff_date "${_signoff}")
execute_process(COMMAND date -u -d "${_signoff_date}" +%s OUTPUT_VARIABLE TREVILON_SOURCE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _date_rc)
if(NOT _date_rc EQUAL 0 OR NOT TREVILON_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "packaging/changelog: cannot read the date of '${_signoff}'")
endif()

# gzip -n: no name or time stamp, so the same input packs to the same bytes.
find_program(TREVILON_GZIP gzip REQUIRED)

# The manual page is --help and --version as help2man lays them out, made
# from the program just built, so it cannot drift from the option table.
find_program(TREVILON_HELP2MAN help2man)
if(TREVILON_HELP2MAN)
  set(_man ${_out}/trevilon.1)
  add_custom_command(OUTPUT ${_man} ${_man}.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TREVILON_SOURCE_DATE_EPOCH}
            ${TREVILON_HELP2MAN} --no-info --no-discard-stderr --section=1
            "--name=diskette duplicator on a virtual PC" --include=${_pkg}/trevilon.h2m
            --output=${_man} $<TARGET_FILE:trevilon>
    COMMAND ${TREVILON_GZIP} -9nkf ${_man}
    DEPENDS trevilon ${_pkg}/trevilon.h2m
    COMMENT "Making the manual page trevilon.1 from trevilon --help and packaging/trevilon.h2m"
    VERBATIM)
  add_custom_target(trevilon_man ALL DEPENDS ${_man} ${_man}.gz)
  install(FILES ${_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  find_program(TREVILON_MAN man)
  if(BUILD_TESTING AND TREVILON_MAN)
    # The page says what --help says, option by option.
    add_test(NAME man_page_matches_help
      COMMAND sh ${_pkg}/check-man.sh $<TARGET_FILE:trevilon> ${_man})
    # And the check sees a page that lacks what --help has (an option taken out).
    add_test(NAME man_page_check_catches_drift
      COMMAND sh ${_pkg}/check-man.sh --drop-option=--xms $<TARGET_FILE:trevilon> ${_man})
    set_tests_properties(man_page_check_catches_drift PROPERTIES WILL_FAIL TRUE)
    set_property(TEST man_page_matches_help man_page_check_catches_drift APPEND PROPERTY LABELS e2e)
  endif()
else()
  message(WARNING "help2man not found: no manual page is made or installed")
endif()

if(BUILD_TESTING)
  # --version answers with the project's version wherever it stands among
  # the host options, and a bad option beside it is still an error.
  add_test(NAME version_prints_project_version COMMAND trevilon --version)
  add_test(NAME version_after_other_options COMMAND trevilon --headless --xms=0 --version)
  string(REPLACE "." "\\." _version_re "${PROJECT_VERSION}")
  set_tests_properties(version_prints_project_version version_after_other_options PROPERTIES
    PASS_REGULAR_EXPRESSION "^trevilon ${_version_re}\nprogram: Trevilon 2\\.0, internal revision 10\n$")
  # Exit code 2 and the option's complaint, not the version.
  add_test(NAME version_with_a_bad_option_is_refused
    COMMAND sh -c "out=$(\"$0\" --version --xms=lots 2>&1); [ $? -eq 2 ] && [ \"$out\" = 'trevilon: --xms takes a size in KB from 0 to 65535' ]"
            $<TARGET_FILE:trevilon>)
  set_property(TEST version_prints_project_version version_after_other_options version_with_a_bad_option_is_refused
               APPEND PROPERTY LABELS e2e)
endif()

# Icons drawn by the artwork's own code at the usual theme sizes.
set(_icon_sizes 16 24 32 48 64 128 256)
add_executable(trevilon_icons ${_pkg}/icons/icons.cpp ${PROJECT_SOURCE_DIR}/tools/artwork/parts.cpp
                              ${PROJECT_SOURCE_DIR}/tools/artwork/font.cpp)
target_include_directories(trevilon_icons PRIVATE ${PROJECT_SOURCE_DIR}/tools/artwork)
target_link_libraries(trevilon_icons PRIVATE PNG::PNG)
set(_icons)
set(_icon_dirs)
foreach(n ${_icon_sizes})
  list(APPEND _icons ${_out}/icons/${n}x${n}/trevilon.png)
  list(APPEND _icon_dirs ${_out}/icons/${n}x${n})
  install(FILES ${_out}/icons/${n}x${n}/trevilon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps)
endforeach()
add_custom_command(OUTPUT ${_icons}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_icon_dirs}
  COMMAND trevilon_icons ${_out}/icons ${_icon_sizes}
  DEPENDS trevilon_icons
  COMMENT "Drawing the desktop icons"
  VERBATIM)
add_custom_target(trevilon_icon_files ALL DEPENDS ${_icons})

install(FILES ${_pkg}/trevilon.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
find_program(TREVILON_DESKTOP_FILE_VALIDATE desktop-file-validate)
if(BUILD_TESTING AND TREVILON_DESKTOP_FILE_VALIDATE)
  add_test(NAME desktop_entry_is_valid COMMAND ${TREVILON_DESKTOP_FILE_VALIDATE} ${_pkg}/trevilon.desktop)
  # desktop-file-validate exits 0 on hints and warnings: fail on any output.
  set_tests_properties(desktop_entry_is_valid PROPERTIES FAIL_REGULAR_EXPRESSION "." LABELS unit)
endif()

set(_changelog ${_out}/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND ${CMAKE_COMMAND} -E copy ${_pkg}/changelog ${_out}/changelog
  COMMAND ${TREVILON_GZIP} -9nf ${_out}/changelog
  DEPENDS ${_pkg}/changelog
  VERBATIM)
add_custom_target(trevilon_changelog ALL DEPENDS ${_changelog})
install(FILES ${_pkg}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME trevilon)
install(FILES ${_pkg}/copyright ${_changelog} ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trevilon)

# The Debian package: cpack in the build directory (or the package target)
# writes trevilon_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trevilon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Trevilon developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diskette duplicator on a virtual PC")
set(CPACK_PACKAGE_DESCRIPTION
  "Trevilon copies a diskette or an image file onto many diskettes or numbered\n"
  "image files, formats diskettes in every standard and extra-sector layout,\n"
  "converts a disk to another format by rebuilding its FAT12 file system, and\n"
  "keeps packed image files with descriptions, from a VGA screen or from the\n"
  "command line with exit codes for scripts. It runs on a virtual PC of its\n"
  "own whose diskette drives hold disk image files.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(TREVILON_PACKAGE_MAINTAINER "Trevilon developers <trevilon@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TREVILON_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_CONTACT "${TREVILON_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window loads SDL2 when it opens, so the library scan does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl2-2.0-0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build[^/]*/;/\\\\.git/")
include(CPack)
