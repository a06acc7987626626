# The built programs and the shared library load no libSDL2 when they start (the SDL backend loads it when
# its device is first opened): ldd lists every library the dynamic loader maps at start, those that the
# program's own libraries need included.
#   cmake -DLDD=/usr/bin/ldd -DFILES="xmtool;xmplayer;libxmplayer.so" -P no_sdl_at_start.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${LDD} ${file} OUTPUT_VARIABLE loaded RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed (${status})")
  endif()
  if(loaded MATCHES "libSDL2[^ \t\n]*")
    message(FATAL_ERROR "${file} loads ${CMAKE_MATCH_0} at start:\n${loaded}")
  endif()
  message(STATUS "${file}: no libSDL2 among its libraries")
endforeach()
