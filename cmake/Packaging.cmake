# Installing on Linux and the Debian package.
#   cmake --install build/default --prefix DIR
#     bin/corvalen, share/corvalen/ (the resources), share/applications/corvalen.desktop,
#     share/icons/hicolor/<size>/apps/corvalen.png, share/metainfo/<id>.metainfo.xml,
#     share/man/man1/corvalen.1.gz, share/doc/corvalen/ (README, notices, changelog.gz)
#   make package  ->  build/default/corvalen_<version>_amd64.deb
include(GNUInstallDirs)

set(CORVALEN_ICON_SIZES 16 24 32 48 64 128 256)
add_executable(icon_sizes ${CMAKE_CURRENT_LIST_DIR}/icon_sizes.cpp)
target_link_libraries(icon_sizes PRIVATE PkgConfig::CAIRO)
set(icon_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(icon_outputs)
foreach(size ${CORVALEN_ICON_SIZES})
  list(APPEND icon_outputs ${icon_dir}/${size}x${size}/corvalen.png)
endforeach()
add_custom_command(OUTPUT ${icon_outputs}
  COMMAND icon_sizes ${PROJECT_SOURCE_DIR}/resources/cv3.png ${icon_dir} ${CORVALEN_ICON_SIZES}
  DEPENDS icon_sizes ${PROJECT_SOURCE_DIR}/resources/cv3.png
  COMMENT "Icon theme sizes of cv3.png")
add_custom_target(corvalen_icons ALL DEPENDS ${icon_outputs})

install(TARGETS corvalen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program looks for its resources in ../share/corvalen beside bin/.
install(FILES ${PROJECT_SOURCE_DIR}/resources/cv3.png ${PROJECT_SOURCE_DIR}/resources/cv3.ico
  DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalen)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/corvalen.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${CORVALEN_ICON_SIZES})
  install(FILES ${icon_dir}/${size}x${size}/corvalen.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/corvalen)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${doc_dir})
# nlohmann-json is compiled in (header-only): its notice goes with the program.
if(EXISTS /usr/share/doc/nlohmann-json3-dev/copyright)
  install(FILES /usr/share/doc/nlohmann-json3-dev/copyright DESTINATION ${doc_dir}
    RENAME copyright.nlohmann-json)
endif()

# The release: the top entry of packaging/changelog (Debian's format) names the
# version, which must be this one, and its date, which the metainfo and the
# manual page carry.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} changelog_lines)
list(GET changelog_lines 0 changelog_top)
if(NOT changelog_top MATCHES "^corvalen \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog does not begin with an entry for ${PROJECT_VERSION}")
endif()
set(CORVALEN_RELEASE_DATE "")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
foreach(line ${changelog_lines})
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    if(month LESS 10)
      set(month 0${month})
    endif()
    if(day LESS 10)
      set(day 0${day})
    endif()
    set(CORVALEN_RELEASE_DATE ${year}-${month}-${day})
    break()
  endif()
endforeach()
if(NOT CORVALEN_RELEASE_DATE)
  message(WARNING "packaging/changelog: no date in the top entry's trailer line")
endif()

# AppStream: the component's id (reverse DNS of the project's home) and the
# screenshot software centres show, the settings window from docs/screenshots.
set(CORVALEN_APPSTREAM_ID io.github.corvalen.corvalen)
set(CORVALEN_SCREENSHOT_URL
  https://raw.githubusercontent.com/corvalen/corvalen/main/docs/screenshots/settings.png)
set(pkg_dir ${CMAKE_CURRENT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/corvalen.metainfo.xml.in
  ${pkg_dir}/${CORVALEN_APPSTREAM_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/corvalen.1.in ${pkg_dir}/corvalen.1 @ONLY)
# The manual page and the changelog go compressed, as Debian has them
# (gzip -n: no name or time stamp inside, the same bytes for the same text).
add_custom_command(OUTPUT ${pkg_dir}/corvalen.1.gz ${pkg_dir}/changelog.gz
  COMMAND sh -c "gzip -9n -c corvalen.1 >corvalen.1.gz && gzip -9n -c '${changelog}' >changelog.gz"
  WORKING_DIRECTORY ${pkg_dir}
  DEPENDS ${pkg_dir}/corvalen.1 ${changelog}
  COMMENT "Compressing the manual page and the changelog"
  VERBATIM)
add_custom_target(corvalen_docs ALL DEPENDS ${pkg_dir}/corvalen.1.gz ${pkg_dir}/changelog.gz)
install(FILES ${pkg_dir}/${CORVALEN_APPSTREAM_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${pkg_dir}/corvalen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_dir}/changelog.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VENDOR "Corvalen")
# Nobody takes mail for the package yet, and its Maintainer field says so rather
# than give an address that reaches no one.
set(CPACK_PACKAGE_CONTACT "Corvalen developers (no contact address)")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "feeds image prompts to a chat bot, unattended")
set(CPACK_PACKAGE_DESCRIPTION "Corvalen feeds image-generation prompts, one line at a time from a
text file, to the chat bot in the chat desktop client, driving the client
with synthetic input and behaving like a person at the keyboard.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Not stripped: the symbol table (not loaded at run time; a release build carries no
# debugging data) names the functions of the error log's call chain.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # corvalen_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time (dlopen), so dpkg-shlibdeps cannot see them: the login manager's
# sd-bus, the charset detector, and the drawing libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0, libuchardet0, libcairo2, libpixman-1-0")
# The settings window's font falls back to Open Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-open-sans")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
