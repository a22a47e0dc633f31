# Third-party libraries, gathered behind one interface target.
find_package(Threads REQUIRED)
add_library(corvalen_deps INTERFACE)
add_library(corvalen::deps ALIAS corvalen_deps)

if(CMAKE_CROSSCOMPILING AND WIN32)
  # Cross-built static dependencies (scripts/windows/build-deps); their prefix comes in
  # as CORVALEN_WIN_PREFIX.
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDeps.cmake)
else()
  find_package(PkgConfig REQUIRED)
  find_package(TCL REQUIRED)
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
  pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
  # uchardet is loaded when a file first needs the detector: only its header here.
  pkg_check_modules(UCHARDET REQUIRED uchardet)
  find_package(nlohmann_json 3 REQUIRED)
  target_include_directories(corvalen_deps SYSTEM INTERFACE ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH}
    ${UCHARDET_INCLUDE_DIRS})
  target_link_libraries(corvalen_deps INTERFACE ${TK_LIBRARY} ${TCL_LIBRARY}
    PkgConfig::CAIRO PkgConfig::PIXMAN PkgConfig::PCRE2 nlohmann_json::nlohmann_json Threads::Threads)
  if(UNIX AND NOT APPLE)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst xkbcommon xext xscrnsaver xcomposite xrandr)
    target_link_libraries(corvalen_deps INTERFACE PkgConfig::X11)
    # sd-bus is loaded when the idle inhibitor is first taken: only its headers at build time.
    pkg_check_modules(SYSTEMD REQUIRED libsystemd)
    target_include_directories(corvalen_deps SYSTEM INTERFACE ${SYSTEMD_INCLUDE_DIRS})
    target_link_libraries(corvalen_deps INTERFACE ${CMAKE_DL_LIBS})
  endif()
endif()
