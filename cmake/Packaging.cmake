# Installing on Linux and the Debian package.
#   cmake --install build/default --prefix DIR
#     bin/corvalen, share/corvalen/ (the resources), share/applications/corvalen.desktop,
#     share/icons/hicolor/<size>/apps/corvalen.png, share/doc/corvalen/ (README, notices)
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VENDOR "Corvalen")
set(CPACK_PACKAGE_CONTACT "Corvalen developers <corvalen@localhost>")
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
# sd-bus, and the charset detector.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0, libuchardet0")
# The settings window's font falls back to Open Sans.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-open-sans")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
