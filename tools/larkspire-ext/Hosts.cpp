#include "Hosts.h"

#include "HostFacts.h"

namespace {

HostModule moduleOf(const std::string& dir, const std::string& file,
                    std::vector<std::string> apiLibraries, std::vector<std::string> entryPoints) {
    HostModule module;
    module.dir = dir;
    module.file = file;
    module.apiLibraries = std::move(apiLibraries);
    module.entryPoints = std::move(entryPoints);
    return module;
}

// A host of the GTK family: one module, its list of disabled extensions in
// GSettings (when it has one).
HostEntry gtkHost(const std::string& id, const std::string& name, HostModule module) {
    HostEntry host;
    host.id = id;
    host.name = name;
    host.program = id;
    host.package = id;
    host.modulePackage = "larkspire-" + id;
    host.modules.push_back(std::move(module));
    host.restart = id + " -q; " + id + " &";
    return host;
}

DisabledSetting gsettingsList(const std::string& schema, const std::string& entry,
                              const std::string& where) {
    DisabledSetting setting;
    setting.store = DisabledSetting::Store::GSettings;
    setting.schema = schema;
    setting.key = "disabled-extensions";
    setting.entry = entry;
    setting.where = where;
    return setting;
}

// Dolphin loads the overlay plugin with its first view and the menu plugin
// with the first menu; only the menu can be switched off, by its plugin id
// in the [Show] group of kservicemenurc. It draws the SVG emblems with Qt's
// SVG image plugin. The plugins' interfaces are in KIO's libraries (which
// one the linker keeps differs between Frameworks 5 and 6).
HostEntry dolphin() {
    const std::string kf = LK_EXT_KF;
    const std::string plugins = std::string(LK_EXT_QT_PLUGINS) + "/kf" + kf;
    HostEntry host;
    host.id = "dolphin";
    host.name = "Dolphin";
    host.program = "dolphin";
    host.package = "dolphin";
    host.modulePackage = "larkspire-dolphin";
    const std::vector<std::string> kio = {"libKF" + kf + "KIOWidgets.so." + kf,
                                          "libKF" + kf + "KIOGui.so." + kf,
                                          "libKF" + kf + "KIOCore.so." + kf};
    HostModule overlay = moduleOf(plugins + "/overlayicon", "larkspire-dolphin-overlay.so", kio,
                                  {LK_EXT_DOLPHIN_ENTRIES});
    overlay.name = "overlay";
    HostModule menu = moduleOf(plugins + "/kfileitemaction", "larkspire-dolphin-actions.so", kio,
                               {LK_EXT_DOLPHIN_ENTRIES});
    menu.name = "menu";
    menu.loadedAtStart = false;
    host.modules = {overlay, menu};
    host.disabled.store = DisabledSetting::Store::KConfig;
    host.disabled.file = "kservicemenurc";
    host.disabled.group = "Show";
    host.disabled.entry = "larkspire-dolphin-actions";
    host.disabled.where = "Settings > Configure Dolphin > Context Menu";
    host.drawsWith.push_back(NeededFile{std::string(LK_EXT_QT_PLUGINS) + "/imageformats/libqsvg.so",
                                        "Qt's SVG image plugin",
                                        kf == "6" ? "qt6-svg-plugins" : "libqt5svg5"});
    host.restart = "quit Dolphin (Ctrl+Q in each window), then: dolphin &";
    return host;
}

}  // namespace

std::vector<HostEntry> supportedHosts() {
    std::vector<HostEntry> hosts;
    hosts.push_back(gtkHost("nautilus", "Nautilus",
                            moduleOf(LK_EXT_NAUTILUS_DIR, "liblarkspire-nautilus.so",
                                     {"libnautilus-extension.so.4"}, {LK_EXT_NAUTILUS_ENTRIES})));
    // Nemo names a disabled extension by its registered type.
    HostEntry nemo = gtkHost("nemo", "Nemo",
                             moduleOf(LK_EXT_NEMO_DIR, "liblarkspire-nemo.so",
                                      {"libnemo-extension.so.1"}, {LK_EXT_NEMO_ENTRIES}));
    nemo.disabled = gsettingsList("org.nemo.plugins", "LKExtension", "Edit > Plugins");
    hosts.push_back(nemo);
    // Caja names a disabled extension by its module's file name less ".so".
    HostEntry caja = gtkHost("caja", "Caja",
                             moduleOf(LK_EXT_CAJA_DIR, "liblarkspire-caja.so",
                                      {"libcaja-extension.so.1"}, {LK_EXT_CAJA_ENTRIES}));
    caja.disabled = gsettingsList("org.mate.caja.extensions", "liblarkspire-caja",
                                  "Edit > Preferences > Extensions");
    hosts.push_back(caja);
    hosts.push_back(dolphin());
    return hosts;
}
