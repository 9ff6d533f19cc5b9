# orv_library(name SOURCES file... [PUBLIC dir...] [INTERFACE dir...] [DEPS target...])
# A static library of the listed sources (paths relative to the source root).
# PUBLIC folders are include roots for the library and its users; INTERFACE
# folders only for its users, so a layer's own sources reach nothing through
# them but their neighbours by relative name. DEPS are linked publicly: a
# user of the library sees the include roots of the layers below it.
function(orv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;INTERFACE;DEPS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
  list(TRANSFORM ARG_PUBLIC PREPEND ${CMAKE_SOURCE_DIR}/)
  list(TRANSFORM ARG_INTERFACE PREPEND ${CMAKE_SOURCE_DIR}/)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_PUBLIC} INTERFACE ${ARG_INTERFACE})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()
