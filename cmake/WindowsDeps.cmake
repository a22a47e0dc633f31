# The cross-built static Windows libraries (scripts/windows/build-deps) behind the
# corvalen_deps interface target. The prefix comes in as CORVALEN_WIN_PREFIX.
if(NOT CORVALEN_WIN_PREFIX OR NOT EXISTS ${CORVALEN_WIN_PREFIX}/lib/libtcl86.a)
  message(FATAL_ERROR "CORVALEN_WIN_PREFIX must name the prefix that scripts/windows/build-deps printed")
endif()
set(_p ${CORVALEN_WIN_PREFIX})

# nlohmann-json is header-only: Debian's headers serve every target. Only its own folder
# is exposed, never the host's /usr/include.
set(_json ${CMAKE_BINARY_DIR}/nlohmann-json-include)
if(NOT EXISTS ${_json}/nlohmann/json.hpp)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found (package nlohmann-json3-dev)")
  endif()
  file(MAKE_DIRECTORY ${_json})
  file(CREATE_LINK /usr/include/nlohmann ${_json}/nlohmann SYMBOLIC)
endif()

target_include_directories(corvalen_deps SYSTEM INTERFACE
  ${_p}/include ${_p}/include/cairo ${_p}/include/pixman-1 ${_json})
# Static Tcl/Tk and PCRE2: no dllimport in their headers.
target_compile_definitions(corvalen_deps INTERFACE STATIC_BUILD PCRE2_STATIC CAIRO_WIN32_STATIC_BUILD
  UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
target_link_libraries(corvalen_deps INTERFACE
  ${_p}/lib/libtk86.a ${_p}/lib/libtclstub86.a ${_p}/lib/libtcl86.a
  ${_p}/lib/libcairo.a ${_p}/lib/libpixman-1.a ${_p}/lib/libpcre2-8.a ${_p}/lib/libuchardet.a
  Threads::Threads
  netapi32 kernel32 user32 advapi32 userenv ws2_32 gdi32 comdlg32 imm32 comctl32
  shell32 uuid ole32 oleaut32 msimg32 powrprof dbghelp)

# Tk's own resources (cursors, dialogs) and the program icon go into the executable
# through resources/corvalen.rc.
set(CORVALEN_TK_RC_DIR ${_p}/share/tk-rc)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CORVALEN_TK_RC_DIR} -I${CMAKE_SOURCE_DIR}/resources")
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/cv3.ico)
  set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -DCORVALEN_HAVE_ICON")
endif()

# Tcl/Tk's script library, shipped beside the executable as lib/tcl8.6 and lib/tk8.6.
set(CORVALEN_TCL_SCRIPT_DIRS ${_p}/lib/tcl8.6 ${_p}/lib/tk8.6)
unset(_p)
unset(_json)
