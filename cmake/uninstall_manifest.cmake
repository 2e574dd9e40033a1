# Run by the uninstall target (cmake -P) with LK_MANIFEST, the install
# manifest, LK_ICON_DIR, the hicolor theme that received the emblems, and
# LK_PREFIX, the install prefix that a relative LK_ICON_DIR is under. The
# manifest lists paths without DESTDIR: a staged install is taken back with
# the same DESTDIR in the environment.
if(NOT EXISTS "${LK_MANIFEST}")
  message(FATAL_ERROR "${LK_MANIFEST} is missing: nothing was installed from this build "
                      "directory (run cmake --install first)")
endif()
file(STRINGS "${LK_MANIFEST}" lk_files)
set(lk_failed "")
foreach(lk_listed IN LISTS lk_files)
  set(lk_file "$ENV{DESTDIR}${lk_listed}")
  if(IS_SYMLINK "${lk_file}" OR EXISTS "${lk_file}")
    message(STATUS "Removing ${lk_file}")
    file(REMOVE "${lk_file}")
    if(IS_SYMLINK "${lk_file}" OR EXISTS "${lk_file}")
      list(APPEND lk_failed "${lk_file}")
    endif()
  else()
    message(STATUS "Already gone: ${lk_file}")
  endif()
endforeach()
if(lk_failed)
  message(FATAL_ERROR "Could not remove (run as the user who installed, e.g. with sudo): "
                      "${lk_failed}")
endif()

if(NOT IS_ABSOLUTE "${LK_ICON_DIR}")
  set(LK_ICON_DIR "${LK_PREFIX}/${LK_ICON_DIR}")
endif()
find_program(lk_icon_cache_tool NAMES gtk-update-icon-cache gtk4-update-icon-cache)
set(lk_theme_dir "$ENV{DESTDIR}${LK_ICON_DIR}")
if(lk_icon_cache_tool AND EXISTS "${lk_theme_dir}/index.theme")
  message(STATUS "Refreshing the icon cache of ${lk_theme_dir}")
  execute_process(COMMAND "${lk_icon_cache_tool}" -q -t -f "${lk_theme_dir}")
endif()
