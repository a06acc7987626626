# The built programs and the shared library load neither libSDL2 nor libsndfile when they start: the SDL
# backend loads SDL when its device is first opened, and xmtool loads libsndfile when it is asked for a
# container other than WAV. ldd lists every library the dynamic loader maps at start, those that the
# program's own libraries need included.
#   cmake -DLDD=/usr/bin/ldd -DFILES="xmtool;xmplayer;libxmplayer.so" -P no_optional_libraries_at_start.cmake
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${LDD} ${file} OUTPUT_VARIABLE loaded RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd ${file} failed (${status})")
  endif()
  if(loaded MATCHES "lib(SDL2|sndfile)[^ \t\n]*")
    message(FATAL_ERROR "${file} loads ${CMAKE_MATCH_0} at start:\n${loaded}")
  endif()
  message(STATUS "${file}: neither libSDL2 nor libsndfile among its libraries")
endforeach()
