# `cmake --build BUILD --target uninstall` removes what `cmake --install BUILD`
# installed, file by file from BUILD/install_manifest.txt, then refreshes the
# hicolor icon cache when the theme has one (as installing does). Directories
# are left: they may hold other programs' files. The Debian packages do not
# need this: apt-get remove takes back what they installed.
add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}"
            "-DLK_MANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt"
            "-DLK_ICON_DIR=${LK_ICON_DIR}" "-DLK_PREFIX=${CMAKE_INSTALL_PREFIX}"
            -P "${CMAKE_CURRENT_LIST_DIR}/uninstall_manifest.cmake"
    COMMENT "Removing the files listed in install_manifest.txt"
    VERBATIM)
