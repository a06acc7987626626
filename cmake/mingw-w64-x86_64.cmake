# Cross-compiles for 64-bit Windows with the MinGW-w64 GCC of the build machine (Debian: the package
# g++-mingw-w64-x86-64-posix). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_prefix x86_64-w64-mingw32)
# The POSIX thread model's runtime, so that the standard library's threads and mutexes exist for any code
# that wants them; the player's own thread layer calls the Win32 API directly either way.
find_program(mingw_cxx NAMES ${mingw_prefix}-g++-posix ${mingw_prefix}-g++ REQUIRED)
find_program(mingw_windres NAMES ${mingw_prefix}-windres REQUIRED)
set(CMAKE_CXX_COMPILER ${mingw_cxx})
set(CMAKE_RC_COMPILER ${mingw_windres})

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the compiler's runtime and the thread library are linked in, so no
# MinGW DLL has to travel with the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
