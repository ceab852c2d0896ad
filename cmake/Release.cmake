# Release tuning: link-time optimisation for optimised builds.
#
# The tool is one short run, so what a user feels is start-up plus a few milliseconds of work.
# Link-time optimisation lets the compiler inline across the library and the entry and drop what
# no command reaches, which makes the binary smaller and the hot paths faster. Start-up itself is
# bounded by loading the shared libraries (scripts/bench-startup.sh measures it), not by our code.
# Stripping happens at install time (cmake/Install.cmake), so the build tree keeps its symbols
# for debuggers and profilers.

option(OV_SERVE_LTO "Link-time optimisation in Release and MinSizeRel builds" ON)

if(OV_SERVE_LTO)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ov_serve_ipo_supported OUTPUT ov_serve_ipo_output LANGUAGES CXX)
  if(ov_serve_ipo_supported)
    # Targets made after this point (benchmarks) take the setting from these variables; the ones
    # already defined get the property directly. The tests are optimised the same way, so that a
    # release test run checks the code that ships.
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
    get_property(ov_serve_targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(ov_serve_target IN LISTS ov_serve_targets)
      get_target_property(ov_serve_target_type ${ov_serve_target} TYPE)
      if(ov_serve_target_type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        set_target_properties(${ov_serve_target} PROPERTIES
          INTERPROCEDURAL_OPTIMIZATION_RELEASE ON
          INTERPROCEDURAL_OPTIMIZATION_MINSIZEREL ON)
      endif()
    endforeach()
  else()
    message(STATUS "ov-serve: link-time optimisation not available: ${ov_serve_ipo_output}")
  endif()
endif()
