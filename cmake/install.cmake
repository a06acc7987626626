# Installs the library for other projects (cmake --install BUILD [--prefix DIR]); a build with the programs
# also installs them (app/ and tools/xmtool/: BINDIR/xmplayer and xmtool, their pages in MANDIR/man1 and
# xmtool's bash completion in DATADIR/bash-completion/completions):
#   LIBDIR/libxmplayer.a, LIBDIR/libxmplayer.so.1.0.0 with its links (when XMPLAYER_SHARED is on),
#   INCLUDEDIR/xmplayer/xmplayer.h and the xmplayer_version.h that it includes,
#   MANDIR/man3/: the C interface's manual pages, with a link for each call,
#   LIBDIR/cmake/xmplayer/: the package for find_package(xmplayer) and its version file,
#   LIBDIR/pkgconfig/xmplayer.pc.
# Every path in the package files is relative to where they are installed, so the prefix can move.
include(CMakePackageConfigHelpers)

set(XMPLAYER_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/xmplayer" CACHE STRING
    "Where the CMake package files go, under the prefix")
set(XMPLAYER_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Where xmplayer.pc goes, under the prefix")

install(FILES ${PROJECT_SOURCE_DIR}/include/xmplayer/xmplayer.h
              ${XMPLAYER_GENERATED_INCLUDE_DIR}/xmplayer/xmplayer_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/xmplayer COMPONENT development)

# The C interface's manual pages go with the header: MANDIR/man3/PAGE.3 for each group of calls, and for
# every other call its page's NAME line lists a symbolic link to the page (`man xmplayer_destroy` opens
# xmplayer_create.3), as the system's own library pages are kept.
file(GLOB xmplayer_man3_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/*.3)
install(FILES ${xmplayer_man3_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
if(IS_ABSOLUTE "${CMAKE_INSTALL_MANDIR}")
  set(xmplayer_man3_dir "\$ENV{DESTDIR}${CMAKE_INSTALL_MANDIR}/man3")
else()
  set(xmplayer_man3_dir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man3")
endif()
if(UNIX)
  foreach(page IN LISTS xmplayer_man3_pages)
    get_filename_component(page_file ${page} NAME)
    get_filename_component(page_name ${page} NAME_WE)
    file(READ ${page} page_text)
    string(REGEX MATCH "\n\\.SH NAME\n([^\\\\]*)\\\\-" page_name_line "${page_text}")
    string(REGEX REPLACE "[ \n]" "" page_calls "${CMAKE_MATCH_1}")
    string(REPLACE "," ";" page_calls "${page_calls}")
    foreach(call IN LISTS page_calls)
      if(NOT call STREQUAL page_name)
        install(CODE "file(CREATE_LINK ${page_file} \"${xmplayer_man3_dir}/${call}.3\" SYMBOLIC)"
                COMPONENT development)
      endif()
    endforeach()
  endforeach()
endif()

install(TARGETS xmplayer_static EXPORT xmplayer-static-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT xmplayer-static-targets NAMESPACE xmplayer:: DESTINATION ${XMPLAYER_INSTALL_CMAKEDIR}
        COMPONENT development)
if(XMPLAYER_SHARED)
  install(TARGETS xmplayer_shared EXPORT xmplayer-shared-targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  install(EXPORT xmplayer-shared-targets NAMESPACE xmplayer:: DESTINATION ${XMPLAYER_INSTALL_CMAKEDIR}
          COMPONENT development)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/xmplayer-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/xmplayer-config.cmake
  INSTALL_DESTINATION ${XMPLAYER_INSTALL_CMAKEDIR} NO_SET_AND_CHECK_MACRO)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/xmplayer-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/xmplayer-config.cmake
              ${PROJECT_BINARY_DIR}/package/xmplayer-config-version.cmake
        DESTINATION ${XMPLAYER_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the shared library by default; `pkg-config --static` adds what the static archive needs: the
# thread and audio libraries (ALSA as the package it is, when built in; SDL2 is loaded at run time and
# needs only the dynamic loader) and the C++ runtime.
set(pc_cflags "")
if(WIN32 AND XMPLAYER_SHARED)
  set(pc_cflags " -DXMPLAYER_SHARED")
endif()
set(pc_requires_private "")
# Threads: the flag or library that FindThreads chose (none where the C library has them).
set(pc_libs_private ${CMAKE_THREAD_LIBS_INIT})
if(WIN32)
  list(APPEND pc_libs_private -lwinmm)
endif()
if(XMPLAYER_WITH_SDL AND NOT XMPLAYER_DLOPEN_IN_C_LIBRARY)
  foreach(library IN LISTS CMAKE_DL_LIBS)
    list(APPEND pc_libs_private -l${library})
  endforeach()
endif()
foreach(library IN LISTS XMPLAYER_RUNTIME_LIBRARIES)
  list(APPEND pc_libs_private -l${library})
endforeach()
if(XMPLAYER_WITH_ALSA)
  list(APPEND pc_requires_private alsa)
endif()
list(JOIN pc_requires_private ", " pc_requires_private)
list(REMOVE_DUPLICATES pc_libs_private)
list(JOIN pc_libs_private " " pc_libs_private)
if(IS_ABSOLUTE "${XMPLAYER_INSTALL_PKGCONFIGDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  # From LIBDIR/pkgconfig back up to the prefix: one ".." per folder.
  file(RELATIVE_PATH pc_up "/prefix/${XMPLAYER_INSTALL_PKGCONFIGDIR}" "/prefix")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(pc_prefix "\${pcfiledir}/${pc_up}")
endif()
foreach(folder LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${folder}}")
    set(pc_${folder} "${CMAKE_INSTALL_${folder}}")
  else()
    set(pc_${folder} "\${prefix}/${CMAKE_INSTALL_${folder}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/xmplayer.pc.in ${PROJECT_BINARY_DIR}/package/xmplayer.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/xmplayer.pc DESTINATION ${XMPLAYER_INSTALL_PKGCONFIGDIR}
        COMPONENT development)
