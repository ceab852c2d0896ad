# Installation: the binaries (ov-serve and the MCP server ov-serve-mcp), their manual pages and
# the shell completions in their conventional folders below the prefix; with OV_SERVE_BUNDLE,
# the binaries inside an application bundle, which is how they learn whose preferences to read
# (an Info.plist beside their folder).
#
#   cmake --install build/release --prefix ~/.local            # bin/, share/man/man1/, completions
#   DESTDIR=/tmp/stage cmake --install build/release           # staged, as packagers do
#   cmake --install build/release --component bundle --prefix /tmp/try   # only the bundle
#
# Installed binaries are stripped by default in optimised builds (OV_SERVE_INSTALL_STRIP);
# `cmake --install --strip` strips in any build.

include(GNUInstallDirs)

if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(ov_serve_strip_default ON)
else()
  set(ov_serve_strip_default OFF)
endif()
option(OV_SERVE_INSTALL_STRIP "Strip symbols from the installed binary" ${ov_serve_strip_default})

option(OV_SERVE_BUNDLE "Install ov-serve as <name>.app/Contents/MacOS/ov-serve beside an Info.plist" OFF)
set(OV_SERVE_BUNDLE_NAME "Orvane" CACHE STRING "Name of the application bundle, without .app")
set(OV_SERVE_BUNDLE_IDENTIFIER "com.OrvaApp.app" CACHE STRING
    "CFBundleIdentifier of the bundle; it names the preferences file the tool reads")

set(OV_SERVE_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions" CACHE STRING
    "Folder for the bash completion, relative to the prefix")
set(OV_SERVE_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions" CACHE STRING
    "Folder for the zsh completion, relative to the prefix")
set(OV_SERVE_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d" CACHE STRING
    "Folder for the fish completion, relative to the prefix")

# A bundle name becomes one folder name; an identifier becomes one file name (<id>.plist), and the
# tool ignores identifiers that cannot be one, so refuse them here rather than install a bundle
# whose preferences can never be read.
if(OV_SERVE_BUNDLE_NAME STREQUAL "" OR OV_SERVE_BUNDLE_NAME MATCHES "/")
  message(FATAL_ERROR "OV_SERVE_BUNDLE_NAME must be a non-empty name without '/': '${OV_SERVE_BUNDLE_NAME}'")
endif()
if(OV_SERVE_BUNDLE_IDENTIFIER STREQUAL "" OR OV_SERVE_BUNDLE_IDENTIFIER MATCHES "^\\.\\.?$"
   OR OV_SERVE_BUNDLE_IDENTIFIER MATCHES "/")
  message(FATAL_ERROR "OV_SERVE_BUNDLE_IDENTIFIER cannot name a preferences file: '${OV_SERVE_BUNDLE_IDENTIFIER}'")
endif()

# The Info.plist is written at configure time; the values are escaped for XML.
function(ov_serve_xml_escape text result)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()
ov_serve_xml_escape("${OV_SERVE_BUNDLE_IDENTIFIER}" ov_serve_plist_identifier)
ov_serve_xml_escape("${OV_SERVE_BUNDLE_NAME}" ov_serve_plist_name)
set(ov_serve_info_plist "${CMAKE_CURRENT_BINARY_DIR}/bundle/Info.plist")
file(CONFIGURE OUTPUT "${ov_serve_info_plist}" @ONLY CONTENT [[
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key>
  <string>ov-serve</string>
  <key>CFBundleIdentifier</key>
  <string>@ov_serve_plist_identifier@</string>
  <key>CFBundleInfoDictionaryVersion</key>
  <string>6.0</string>
  <key>CFBundleName</key>
  <string>@ov_serve_plist_name@</string>
  <key>CFBundlePackageType</key>
  <string>APPL</string>
  <key>CFBundleShortVersionString</key>
  <string>@PROJECT_VERSION@</string>
  <key>CFBundleVersion</key>
  <string>@PROJECT_VERSION@</string>
</dict>
</plist>
]])

set(ov_serve_bundle_contents "${OV_SERVE_BUNDLE_NAME}.app/Contents")

# Runs before every install rule below: strip unless the caller already chose (--strip sets it).
if(OV_SERVE_INSTALL_STRIP)
  install(CODE [[
    if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)
      set(CMAKE_INSTALL_DO_STRIP 1)
    endif()
  ]] ALL_COMPONENTS)
endif()

if(OV_SERVE_BUNDLE)
  install(TARGETS ov-serve ov-serve-mcp RUNTIME DESTINATION "${ov_serve_bundle_contents}/MacOS")
  install(FILES "${ov_serve_info_plist}" DESTINATION "${ov_serve_bundle_contents}")
  # bin/ov-serve and bin/ov-serve-mcp link into the bundle, so both are on PATH and still find
  # the bundle's Info.plist: they resolve links to their real location before looking.
  foreach(ov_serve_program IN ITEMS ov-serve ov-serve-mcp)
    file(RELATIVE_PATH ov_serve_link_target "/prefix/${CMAKE_INSTALL_BINDIR}"
         "/prefix/${ov_serve_bundle_contents}/MacOS/${ov_serve_program}")
    install(CODE "
      set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${ov_serve_program}\")
      message(STATUS \"Installing: \${link} -> ${ov_serve_link_target}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(REMOVE \"\${link}\")
      file(CREATE_LINK \"${ov_serve_link_target}\" \"\${link}\" SYMBOLIC)
    ")
  endforeach()
else()
  install(TARGETS ov-serve ov-serve-mcp RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  # The bundle stays available on its own, to try the bundle lookup without reconfiguring.
  install(TARGETS ov-serve ov-serve-mcp RUNTIME DESTINATION "${ov_serve_bundle_contents}/MacOS"
          COMPONENT bundle EXCLUDE_FROM_ALL)
  install(FILES "${ov_serve_info_plist}" DESTINATION "${ov_serve_bundle_contents}"
          COMPONENT bundle EXCLUDE_FROM_ALL)
endif()

install(FILES doc/ov-serve.1 doc/ov-serve-mcp.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The user units that give every agent of a user one MCP server over HTTP, started by systemd on
# the first connection (cmake/systemd). share/systemd/user is where a user's systemd looks below
# each of ~/.local, /usr/local and /usr; the Debian package uses lib/systemd/user.
set(OV_SERVE_SYSTEMD_USER_UNIT_DIR "${CMAKE_INSTALL_DATAROOTDIR}/systemd/user" CACHE STRING
    "Folder for the systemd user units, relative to the prefix")
install(FILES cmake/systemd/ov-serve-mcp.socket DESTINATION "${OV_SERVE_SYSTEMD_USER_UNIT_DIR}")
# The service names the installed server by its full path, known only once the prefix is (an
# install with --prefix chooses it then).
install(CODE "
  set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${OV_SERVE_SYSTEMD_USER_UNIT_DIR}\")
  set(OV_SERVE_MCP_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ov-serve-mcp\")
  message(STATUS \"Installing: \${unit_dir}/ov-serve-mcp.service\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/systemd/ov-serve-mcp.service.in\" \"\${unit_dir}/ov-serve-mcp.service\" @ONLY)
  file(CHMOD \"\${unit_dir}/ov-serve-mcp.service\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
")
install(FILES completions/ov-serve.bash DESTINATION "${OV_SERVE_BASH_COMPLETION_DIR}" RENAME ov-serve)
install(FILES completions/_ov-serve DESTINATION "${OV_SERVE_ZSH_COMPLETION_DIR}")
install(FILES completions/ov-serve.fish DESTINATION "${OV_SERVE_FISH_COMPLETION_DIR}")

if(OV_SERVE_TESTS)
  # The manual page renders without a warning from groff, mandoc or man, names this version and
  # quotes the tool's usage and messages as the tool prints them.
  add_test(NAME ov-serve-manual-page
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/install/manual-page-test.sh"
                   "${CMAKE_CURRENT_SOURCE_DIR}" $<TARGET_FILE:ov-serve> "${PROJECT_VERSION}")

  add_test(NAME ov-serve-mcp-manual-page
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/install/mcp-manual-page-test.sh"
                   "${CMAKE_CURRENT_SOURCE_DIR}" $<TARGET_FILE:ov-serve-mcp> "${PROJECT_VERSION}")

  # Each completion is driven in its own shell against a stand-in tool and against the real one.
  # fish makes folders in HOME at start-up, so it gets one of its own.
  foreach(ov_serve_shell IN ITEMS bash zsh fish)
    find_program(OV_SERVE_${ov_serve_shell}_PROGRAM ${ov_serve_shell})
    if(NOT OV_SERVE_${ov_serve_shell}_PROGRAM)
      message(STATUS "ov-serve: ${ov_serve_shell} not found; its completion test is not registered")
      continue()
    endif()
    set(ov_serve_test_script completion-bash-test.sh)
    set(ov_serve_shell_command "${OV_SERVE_${ov_serve_shell}_PROGRAM}")
    if(ov_serve_shell STREQUAL "zsh")
      set(ov_serve_test_script completion-zsh-test.zsh)
    elseif(ov_serve_shell STREQUAL "fish")
      set(ov_serve_test_script completion-fish-test.fish)
      set(ov_serve_shell_command "${CMAKE_COMMAND}" -E env "HOME=${CMAKE_CURRENT_BINARY_DIR}/fish-home"
          "${OV_SERVE_fish_PROGRAM}" --no-config)
    endif()
    add_test(NAME ov-serve-completion-${ov_serve_shell}
             COMMAND ${ov_serve_shell_command} "${CMAKE_CURRENT_SOURCE_DIR}/tests/completion/${ov_serve_test_script}"
                     "${CMAKE_CURRENT_SOURCE_DIR}" $<TARGET_FILE:ov-serve> $<TARGET_FILE:ov-serve-seed-summaries>)
  endforeach()

  # `cmake --install` into a staging folder: the layout, stripping, and the bundle's binary
  # reading the preferences that its Info.plist names.
  add_test(NAME ov-serve-install
           COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install-test.sh"
                   "${CMAKE_COMMAND}" "${CMAKE_CURRENT_BINARY_DIR}" "${OV_SERVE_BUNDLE_NAME}"
                   "${OV_SERVE_BUNDLE_IDENTIFIER}" "${OV_SERVE_INSTALL_STRIP}" "${OV_SERVE_BUNDLE}")
endif()
