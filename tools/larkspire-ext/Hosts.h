// The file managers the module supports, as the doctor checks them: one
// entry each, so that supporting another file manager is another entry (and,
// for a host whose settings are not GSettings, another kind of setting).
// Where each loads extensions from and the modules' entry points come from
// the build (the install directories and the modules' export maps). Thread
// safety: plain values.
#pragma once

#include <string>
#include <vector>

// One module file a host loads.
struct HostModule {
    std::string dir;   // the directory the host loads it from
    std::string file;  // its file name there
    // The host's extension library it must link, with its version; a module
    // that links any one of several will do (a Qt plugin links the
    // Frameworks' libraries its interface is in, which moved between them).
    std::vector<std::string> apiLibraries;
    std::vector<std::string> entryPoints;  // the symbols the host looks up
    // Loaded when the host starts (else when first needed: no running
    // instance must have it).
    bool loadedAtStart = true;
    std::string name;  // for the links of a host of several modules: "<id>.<name>.load"
};

// Where the host keeps the extensions it must not load.
struct DisabledSetting {
    enum class Store {
        None,
        GSettings,  // `schema` `key` is a list of strings; disabled when `entry` is in it
        KConfig,    // the KDE configuration file `file`: disabled when `entry`=false in [`group`]
    };
    Store store = Store::None;
    std::string schema;
    std::string key;
    std::string file;  // under $XDG_CONFIG_HOME (~/.config)
    std::string group;
    std::string entry;  // what names this module there
    std::string where;  // where the user switches it back on, for the fix
};

// A file the host needs to draw the SVG emblems (beyond GTK's loader, which
// the emblem links check).
struct NeededFile {
    std::string path;
    std::string what;     // "Qt's SVG image plugin"
    std::string package;  // the Debian package that installs it
};

struct HostEntry {
    std::string id;             // "nautilus": the links' names, the JSON
    std::string name;           // "Nautilus"
    std::string program;        // run by that name (PATH) or by its path
    std::string package;        // the Debian package, for its version
    std::string modulePackage;  // the Debian package that installs the module
    std::vector<HostModule> modules;
    DisabledSetting disabled;
    std::vector<NeededFile> drawsWith;
    std::string restart;  // the command that restarts it, as the user types it
};

// Nautilus, Nemo, Caja, Dolphin.
std::vector<HostEntry> supportedHosts();
