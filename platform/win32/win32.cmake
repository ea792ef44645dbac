# The Win32 side of the platform library: system libraries, and the module's resources, which
# every program or library linking the platform carries (the DLL, and the test programs that
# load strings and dialogs from themselves).
target_link_libraries(m1_platform PUBLIC winmm comctl32)

# The string table is made from the one source of texts at build time.
set(M1_STRINGS_RC ${CMAKE_CURRENT_BINARY_DIR}/strings.rc)
add_custom_command(
  OUTPUT ${M1_STRINGS_RC}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_SOURCE_DIR}/resources/strings.def
          -DOUTPUT=${M1_STRINGS_RC} -P ${CMAKE_SOURCE_DIR}/cmake/strings_to_rc.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/strings.def ${CMAKE_SOURCE_DIR}/cmake/strings_to_rc.cmake
  COMMENT "Making the string table from resources/strings.def"
  VERBATIM)
add_library(m1_resources OBJECT ${M1_STRINGS_RC} ${CMAKE_SOURCE_DIR}/resources/win32/dialogs.rc)
# A resource object defines no symbol, so from inside an archive it would never be linked: hand
# the objects themselves to every link that uses the platform.
target_link_libraries(m1_platform INTERFACE $<TARGET_OBJECTS:m1_resources>)
add_dependencies(m1_platform m1_resources)

# m1_win32_module(target): what makes a target the module DLL: the start-up that keeps the
# instance handle, the .def file exporting the undecorated stdcall PluginEntry, version data.
function(m1_win32_module target)
  target_sources(${target} PRIVATE
    ${CMAKE_SOURCE_DIR}/platform/win32/dll_main.cpp
    ${CMAKE_SOURCE_DIR}/platform/win32/mpeg1plugin.def
    ${CMAKE_SOURCE_DIR}/resources/win32/version.rc)
  target_compile_definitions(${target} PRIVATE
    M1_VERSION_TEXT=${PROJECT_VERSION}
    M1_VERSION_NUMBERS=${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
  # The .def names the only export; --kill-at keeps the compiler's dllexport from adding the
  # decorated PluginEntry@8 beside it. No stdcall fix-ups: an entry of another calling convention
  # must fail the link rather than be exported under the stdcall name.
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--disable-stdcall-fixup)
endfunction()
