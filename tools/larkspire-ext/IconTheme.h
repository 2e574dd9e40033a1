// Finding an icon by name as the file managers' toolkit does, without a
// display: the icon theme base folders of the XDG icon theme rules, the
// hicolor theme's folders as its index.theme lists them, each looked for in
// every base folder. The emblems are installed into hicolor, the theme every
// other one falls back to. Thread safety: no shared state.
#pragma once

#include <string>
#include <vector>

// The base folders, in the order they are searched: $XDG_DATA_HOME/icons
// (~/.local/share/icons), ~/.icons, each $XDG_DATA_DIRS entry + /icons
// (/usr/local/share:/usr/share by default), /usr/share/pixmaps.
std::vector<std::string> iconBaseDirs();

struct IconLookup {
    std::string path;   // the icon file found; "" when none
    std::string index;  // the hicolor index.theme that lists the folders; "" when none
    // Folders of hicolor named `name` that are not listed in the index
    // (where an icon is invisible to the toolkit).
    std::vector<std::string> unlisted;
};

// Looks `name` up in the hicolor theme of `bases`: the first index.theme of
// hicolor gives its folders (Directories and ScaledDirectories); each folder
// is looked for in each base, the files NAME.png, NAME.svg, NAME.xpm.
IconLookup findHicolorIcon(const std::vector<std::string>& bases, const std::string& name);
