# The Dolphin plugins: an overlay-icon plugin and a file-item-action plugin,
# each a Qt plugin of its own (Dolphin loads them from two folders), both
# linking one private library that holds the core, so that Dolphin's process
# has one core, one cache and one event stream. Built against KDE Frameworks
# 5 (Qt 5, Dolphin 22) or 6 (Qt 6, Dolphin 24 and later) from the same
# sources: LK_KF_MAJOR picks the major version, AUTO takes 6 when its KIO
# development files are found, else 5.
#
# LK_DOLPHIN: AUTO builds the plugins when KIO's development files are found,
# ON makes them missing an error, OFF skips them. Sets LK_HAVE_DOLPHIN.

set(LK_DOLPHIN AUTO CACHE STRING "Build the Dolphin plugins: AUTO, ON or OFF")
set(LK_KF_MAJOR AUTO CACHE STRING "KDE Frameworks major version of the Dolphin plugins: AUTO, 5 or 6")
set_property(CACHE LK_DOLPHIN PROPERTY STRINGS AUTO ON OFF)
set_property(CACHE LK_KF_MAJOR PROPERTY STRINGS AUTO 5 6)
set(LK_HAVE_DOLPHIN OFF)

# A macro: the packages' variables (Qt's install paths) are needed below.
macro(lk_find_kio major result)
  find_package(Qt${major} QUIET COMPONENTS Core Gui Widgets)
  if(Qt${major}_FOUND)
    find_package(KF${major}KIO QUIET)
    find_package(KF${major}CoreAddons QUIET)
  endif()
  if(Qt${major}_FOUND AND KF${major}KIO_FOUND AND KF${major}CoreAddons_FOUND)
    set(${result} ON)
  else()
    set(${result} OFF)
  endif()
endmacro()

if(LK_DOLPHIN STREQUAL "OFF")
  message(STATUS "dolphin plugins: off (LK_DOLPHIN=OFF)")
  return()
endif()
if(LK_KF_MAJOR STREQUAL "AUTO")
  set(lk_kf_candidates 6 5)
else()
  set(lk_kf_candidates ${LK_KF_MAJOR})
endif()
set(LK_KF "")
foreach(major ${lk_kf_candidates})
  lk_find_kio(${major} found)
  if(found)
    set(LK_KF ${major})
    break()
  endif()
endforeach()
if(LK_KF STREQUAL "")
  set(what "KF${LK_KF_MAJOR}KIO and Qt${LK_KF_MAJOR} (libkf${LK_KF_MAJOR}kio-dev)")
  if(LK_KF_MAJOR STREQUAL "AUTO")
    set(what "KIO of KDE Frameworks 6 or 5 (libkf6kio-dev or libkf5kio-dev)")
  endif()
  if(LK_DOLPHIN STREQUAL "ON")
    message(FATAL_ERROR "LK_DOLPHIN=ON but ${what} is missing")
  endif()
  message(STATUS "dolphin plugins: skipped, ${what} not found (its development package is not installed)")
  return()
endif()

# Qt's plugin folder: Dolphin finds the plugins in its kf5/ or kf6/ folders.
if(LK_KF EQUAL 6)
  set(lk_qt_plugins "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
  if(NOT QT6_INSTALL_PLUGINS)
    message(FATAL_ERROR "Qt 6 names no plugin folder (QT6_INSTALL_PLUGINS); give LK_DOLPHIN_PLUGIN_DIR")
  endif()
else()
  get_target_property(lk_qmake Qt5::qmake IMPORTED_LOCATION)
  execute_process(COMMAND "${lk_qmake}" -query QT_INSTALL_PLUGINS
                  OUTPUT_VARIABLE lk_qt_plugins OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(LK_DOLPHIN_PLUGIN_DIR "${lk_qt_plugins}" CACHE PATH
    "Qt's plugin folder; the Dolphin plugins go into its kf5/ (or kf6/) overlayicon and kfileitemaction")
# The private library beside the other libraries of Qt's plugin folder's
# library directory (/usr/lib/<multiarch>/larkspire-dolphin on Debian).
get_filename_component(lk_qt_libdir "${LK_DOLPHIN_PLUGIN_DIR}/../.." ABSOLUTE)
set(LK_DOLPHIN_LIB_DIR "${lk_qt_libdir}/larkspire-dolphin" CACHE PATH
    "Directory of the Dolphin plugins' private library")

# The core and Dolphin's host table, in one shared library: only the calls
# of dolphin_host.h are exported.
add_library(larkspire-dolphin-core SHARED src/adapters/dolphin_host.cpp)
target_link_libraries(larkspire-dolphin-core PRIVATE lkcore)
target_include_directories(larkspire-dolphin-core INTERFACE
    $<TARGET_PROPERTY:lkcore,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_options(larkspire-dolphin-core PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
install(TARGETS larkspire-dolphin-core LIBRARY DESTINATION "${LK_DOLPHIN_LIB_DIR}" NAMELINK_SKIP)

# lk_add_dolphin_plugin(NAME SOURCE FOLDER LIBS...): the Qt plugin NAME of
# SOURCE (with its SOURCE.json metadata), installed into kfN/FOLDER.
function(lk_add_dolphin_plugin name source folder)
  add_library(${name} MODULE ${source})
  # The private library, found from the plugin's own folder wherever the
  # tree is installed (a package's staging root, the system).
  set(destination "${LK_DOLPHIN_PLUGIN_DIR}/kf${LK_KF}/${folder}")
  file(RELATIVE_PATH to_library "${destination}" "${LK_DOLPHIN_LIB_DIR}")
  # K_PLUGIN_CLASS_WITH_JSON declares a QObject, which moc must see.
  set_target_properties(${name} PROPERTIES AUTOMOC ON PREFIX ""
                        AUTOMOC_MACRO_NAMES "Q_OBJECT;Q_GADGET;Q_NAMESPACE;K_PLUGIN_CLASS_WITH_JSON"
                        INSTALL_RPATH "$ORIGIN/${to_library}"
                        LINK_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/dolphin-plugin.map")
  # GLib's headers (through the core's) name struct members "signals".
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  target_link_libraries(${name} PRIVATE larkspire-dolphin-core ${ARGN})
  target_include_directories(${name} PRIVATE
      $<TARGET_PROPERTY:lkcore,INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_options(${name} PRIVATE
      "-Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/dolphin-plugin.map" -Wl,--no-undefined)
  install(TARGETS ${name} LIBRARY DESTINATION "${destination}")
endfunction()

lk_add_dolphin_plugin(larkspire-dolphin-overlay src/adapters/dolphin_overlay_plugin.cpp overlayicon
                      KF${LK_KF}::KIOCore KF${LK_KF}::KIOWidgets Qt${LK_KF}::Core)
lk_add_dolphin_plugin(larkspire-dolphin-actions src/adapters/dolphin_menu_plugin.cpp kfileitemaction
                      KF${LK_KF}::KIOWidgets KF${LK_KF}::CoreAddons Qt${LK_KF}::Widgets)
message(STATUS "dolphin plugins: built for KDE Frameworks ${LK_KF}, installed into "
               "${LK_DOLPHIN_PLUGIN_DIR}/kf${LK_KF}/ (overlayicon, kfileitemaction)")
set(LK_HAVE_DOLPHIN ON)
