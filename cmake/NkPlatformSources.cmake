# Platform variants are chosen here, never by #if in a function body. Every variant is also
# recorded so that scripts/check-build can compile, on Linux, what the macOS build compiles:
# NK_MACOS_SOURCES holds "<target>=<source>" for the macOS variants, NK_NOT_MACOS_SOURCES the
# sources no macOS build compiles.

# Adds the APPLE sources to `target` on macOS, the OTHER sources elsewhere.
function(nk_platform_sources target)
  cmake_parse_arguments(arg "" "" "APPLE;OTHER" ${ARGN})
  if(APPLE)
    target_sources(${target} PRIVATE ${arg_APPLE})
  else()
    target_sources(${target} PRIVATE ${arg_OTHER})
  endif()
  foreach(source IN LISTS arg_APPLE)
    get_filename_component(source "${source}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY NK_MACOS_SOURCES "${target}=${source}")
  endforeach()
  nk_not_on_macos(${arg_OTHER})
endfunction()

# Records sources that the macOS build never compiles.
function(nk_not_on_macos)
  foreach(source IN LISTS ARGN)
    get_filename_component(source "${source}" ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY NK_NOT_MACOS_SOURCES "${source}")
  endforeach()
endfunction()

# Writes both lists into the build directory, one entry a line, for the syntax pass.
function(nk_write_platform_sources)
  get_property(macos GLOBAL PROPERTY NK_MACOS_SOURCES)
  get_property(not_macos GLOBAL PROPERTY NK_NOT_MACOS_SOURCES)
  list(JOIN macos "\n" macos_text)
  list(JOIN not_macos "\n" not_macos_text)
  file(WRITE "${CMAKE_BINARY_DIR}/macos_sources.txt" "${macos_text}\n")
  file(WRITE "${CMAKE_BINARY_DIR}/not_macos_sources.txt" "${not_macos_text}\n")
endfunction()
