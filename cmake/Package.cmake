# The Debian package, made by CPack from the install rules, so that whatever cmake/Install.cmake
# installs (programs, manual pages, completions) is packaged without being listed here again.
#
#   scripts/package.sh       # release build in build/package-build -> build/package/ov-serve_<version>_<arch>.deb
#
# OV_SERVE_DEBIAN_PACKAGE makes a build tree the package's: its install rules then also gzip the
# manual pages installed from doc/, install the copyright file, the changelog (and the lintian
# overrides, when there are any) below /usr/share, and CPack is set up for a .deb. scripts/package.sh turns it on
# together with the Debian folders (prefix /usr, zsh's vendor-completions), so a plain
# `cmake --install` of any other build tree stays as it was.

option(OV_SERVE_DEBIAN_PACKAGE "Configure this build tree to make the Debian package (scripts/package.sh)" OFF)
if(NOT OV_SERVE_DEBIAN_PACKAGE)
  return()
endif()

# The package build makes only what the install rules install: the example home's seeding tool
# is for the demo and the tests.
if(TARGET ov-serve-seed-summaries)
  set_property(TARGET ov-serve-seed-summaries PROPERTY EXCLUDE_FROM_ALL ON)
endif()

set(ov_serve_package "${PROJECT_NAME}")
set(ov_serve_maintainer "ov-serve developers <ov-serve@example.org>")
set(ov_serve_debian_dir "${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian")
set(ov_serve_package_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ov_serve_package}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" "${ov_serve_debian_dir}/changelog"
             "${ov_serve_debian_dir}/copyright.in")

find_program(OV_SERVE_GZIP gzip REQUIRED)

# The changelog's newest entry is this version's; a version bump without an entry would ship a
# changelog that describes another release, so it stops the configuration instead.
file(STRINGS "${ov_serve_debian_dir}/changelog" ov_serve_changelog_top LIMIT_COUNT 1)
if(NOT ov_serve_changelog_top MATCHES "^${ov_serve_package} \\(([^)]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog must start with '${ov_serve_package} (VERSION) ...': ${ov_serve_changelog_top}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog's newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}: "
                      "add an entry for ${PROJECT_VERSION} at its top")
endif()

# The copyright file (machine-readable, DEP-5) quotes LICENSE, so the license has one text: its
# "Copyright (c) ..." line gives the Copyright field and what follows it the license text.
file(READ "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" ov_serve_license)
if(NOT ov_serve_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.+)$")
  message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line followed by the license text")
endif()
set(ov_serve_copyright "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" ov_serve_license_text)
# Continuation lines start with a space; an empty line is written " .".
string(REGEX REPLACE "\n\n" "\n.\n" ov_serve_license_text "${ov_serve_license_text}")
string(REGEX REPLACE "\n" "\n " ov_serve_license_text "${ov_serve_license_text}")
set(ov_serve_license_text " ${ov_serve_license_text}")
configure_file("${ov_serve_debian_dir}/copyright.in" "${CMAKE_CURRENT_BINARY_DIR}/debian/copyright" @ONLY)

# Debian wants the changelog and the manual pages compressed with gzip -9n: the most compression,
# and neither a file name nor a time stamp in the header, so that rebuilds give the same bytes.
execute_process(COMMAND "${OV_SERVE_GZIP}" -9nc "${ov_serve_debian_dir}/changelog"
                OUTPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz"
                RESULT_VARIABLE ov_serve_gzip_result)
if(NOT ov_serve_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of cmake/debian/changelog failed: ${ov_serve_gzip_result}")
endif()

install(FILES "${CMAKE_CURRENT_BINARY_DIR}/debian/copyright" "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz"
        DESTINATION "${ov_serve_package_doc_dir}")
# lintian findings that are deliberate go, each with its reason, into cmake/debian/lintian-overrides
# (none today); the package test fails on any warning that no shipped override covers.
if(EXISTS "${ov_serve_debian_dir}/lintian-overrides")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ov_serve_debian_dir}/lintian-overrides")
  install(FILES "${ov_serve_debian_dir}/lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME "${ov_serve_package}")
endif()

# Every page of doc/ that the rules above installed is replaced by its gzipped form, whichever
# program it documents; the install manifest names the file that stays.
file(GLOB ov_serve_manual_pages CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/doc"
     "${CMAKE_CURRENT_SOURCE_DIR}/doc/*.1")
install(CODE "
  foreach(page IN ITEMS ${ov_serve_manual_pages})
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/\${page}\")
    if(NOT EXISTS \"\${path}\")
      continue()
    endif()
    message(STATUS \"Compressing: \${path}\")
    execute_process(COMMAND \"${OV_SERVE_GZIP}\" -9nf \"\${path}\" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR \"gzip -9nf \${path} failed: \${result}\")
    endif()
    list(REMOVE_ITEM CMAKE_INSTALL_MANIFEST_FILES \"\${path}\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${path}.gz\")
  endforeach()
" ALL_COMPONENTS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${ov_serve_package}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ov_serve_maintainer}")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read the meetings that Orvane recorded and transcribed")
# CPack indents these lines and writes the empty one as " ." in the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
ov-serve reads the meetings that Orvane recorded and transcribed, for a coding
agent or a person at a terminal: it lists them, prints a transcript or part of
one, prints the saved summaries that still match the transcript, searches what
was said, reports whether meeting access is on, and prints a skill document
that teaches a coding agent to call it.

It only reads: one run takes words, prints one text and exits with 0, 1 or 2.
Completions for bash, zsh and fish complete commands, options and meeting ids.

ov-serve-mcp serves the same meetings to agents that speak the Model Context
Protocol, over standard input and output: five read-only tools and a prompt
that answer exactly what ov-serve prints. With --http it serves every agent of
the machine from one process over Streamable HTTP on loopback; user units for
systemd start it on the first connection.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps, run on the packaged binaries: libmicrohttpd12 for the MCP
# server's HTTP among them (scripts/install-deps.sh installs libmicrohttpd-dev to build it).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders that the install rules create implicitly get Debian's 0755, whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
