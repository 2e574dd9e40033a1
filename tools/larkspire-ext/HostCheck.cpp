#include "HostCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "ElfFile.h"
#include "LoadProbe.h"
#include "Processes.h"
#include "Settings.h"
#include "Subprocess.h"

namespace {

const char* const kSection = "file managers";

// A library's name without its version, also the one in the name:
// "libnautilus-extension.so.4" and "libKF5KIOCore.so.5" give
// "libnautilus-extension.so" and "libKFKIOCore.so".
std::string libraryFamily(const std::string& soname) {
    const size_t at = soname.find(".so");
    std::string family;
    for (char c : soname.substr(0, at == std::string::npos ? soname.size() : at)) {
        if (c < '0' || c > '9') family += c;
    }
    return family + ".so";
}

// The library of `needed` of the same family as `apiLibrary`, any version; "".
std::string sameLibrary(const std::vector<std::string>& needed, const std::string& apiLibrary) {
    const std::string family = libraryFamily(apiLibrary);
    for (const std::string& library : needed) {
        if (libraryFamily(library) == family) return library;
    }
    return "";
}

// The name of one of the host's links about `module`: "<id>.<what>", or
// "<id>.<module>.<what>" for a host of several modules.
std::string linkOf(const HostEntry& host, const HostModule& module, const std::string& what) {
    if (host.modules.size() > 1 && !module.name.empty()) {
        return host.id + "." + module.name + "." + what;
    }
    return host.id + "." + what;
}

std::string packageVersion(const std::string& package) {
    if (package.empty()) return "";
    const ChildResult child = runChild({"dpkg-query", "-W", "-f=${Version}", package},
                                       std::chrono::milliseconds(5000), 256);
    if (!child.started || child.timedOut || child.exitCode != 0) return "";
    return child.output;
}

uint16_t ownMachine() {
    ElfInfo self;
    std::string error;
    return readElf("/proc/self/exe", &self, &error) ? self.machine : 0;
}

std::string listText(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
    return text;
}

// The gsettings command that leaves `entry` out of the list.
std::string enableCommand(const DisabledSetting& setting, const std::vector<std::string>& list) {
    std::string value = "[";
    for (const std::string& item : list) {
        if (item == setting.entry) continue;
        value += (value.size() > 1 ? ", '" : "'") + item + "'";
    }
    value += "]";
    return "gsettings set " + setting.schema + " " + setting.key + " \"" + value + "\"";
}

// The module file's build: readable, for this machine and for the host's
// extension API; true when it is.
bool checkModuleBuild(const HostEntry& host, const HostModule& module, const std::string& path,
                      const ElfInfo* program, Findings* out) {
    ElfInfo elf;
    std::string error;
    const std::string apiLink = linkOf(host, module, "api");
    if (!readElf(path, &elf, &error)) {
        out->add(kSection, apiLink, Verdict::Fail,
                 host.name + ": the module file cannot be read as a module: " + error,
                 "install it again: sudo apt-get install --reinstall " + host.modulePackage);
        return false;
    }
    const uint16_t machine = ownMachine();
    if (machine != 0 && elf.machine != machine) {
        out->add(
            kSection, apiLink, Verdict::Fail,
            host.name + ": the module is built for " + machineName(elf.machine) +
                ", this system is " + machineName(machine),
            "install the module built for this system: sudo apt-get install " + host.modulePackage);
        return false;
    }
    // The first of the extension libraries the module links, and the same
    // library as the host links it (or as the build expects it).
    std::string linked;
    std::string api = module.apiLibraries.empty() ? "" : module.apiLibraries.front();
    for (const std::string& candidate : module.apiLibraries) {
        linked = sameLibrary(elf.needed, candidate);
        if (!linked.empty()) {
            api = candidate;
            break;
        }
    }
    const std::string hostUses = program ? sameLibrary(program->needed, api) : "";
    const std::string wanted = hostUses.empty() ? api : hostUses;
    if (linked != wanted) {
        out->add(kSection, apiLink, Verdict::Fail,
                 host.name + ": the module is built for " +
                     (linked.empty() ? "no " + host.name + " extension API" : linked) + ", " +
                     host.name + " here uses " + wanted,
                 "install the module built for this " + host.name + ": sudo apt-get install " +
                     host.modulePackage + " (or rebuild it against its development package)");
        return false;
    }
    out->add(
        kSection, apiLink, Verdict::Ok,
        host.name + ": " + module.file + " built for its extension API (links " + linked + ")");
    return true;
}

// The module loaded in a child process, with its entry points; true when it
// loads with all of them.
bool checkModuleLoads(const HostEntry& host, const HostModule& module, const std::string& path,
                      const HostCheckContext& context, Findings* out) {
    const LoadResult load = probeLoad(context.self, path, module.entryPoints, context.probeTimeout);
    const std::string loadLink = linkOf(host, module, "load");
    if (!load.loaded) {
        out->add(kSection, loadLink, Verdict::Fail,
                 host.name + ": the module does not load: " + load.error,
                 "install the libraries it needs or a module built for this system: sudo "
                 "apt-get install --reinstall " +
                     host.modulePackage);
        return false;
    }
    if (!load.missingSymbols.empty()) {
        out->add(kSection, loadLink, Verdict::Fail,
                 host.name + ": the module loads but lacks its entry points " +
                     listText(load.missingSymbols),
                 "install the module built for " + host.name + ": sudo apt-get install " +
                     host.modulePackage);
        return false;
    }
    out->add(kSection, loadLink, Verdict::Ok,
             host.name + ": " + module.file + " loads (dlopen in a child process), entry points " +
                 listText(module.entryPoints));
    return true;
}

// The module file's checks; true when it is usable.
bool checkModule(const HostEntry& host, const HostModule& module, const HostCheckContext& context,
                 const ElfInfo* program, Findings* out) {
    const std::string link = linkOf(host, module, "module");
    const std::string path = module.dir + "/" + module.file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool present = stat(path.c_str(), &st) == 0;
        out->add(kSection, link, context.missingModuleFails ? Verdict::Fail : Verdict::Warn,
                 host.name + ": the module is not in its extension folder: " + path +
                     (present ? " is not a regular file" : " is missing"),
                 "install it: sudo apt-get install " + host.modulePackage +
                     " (or cmake --install BUILD from a build), then restart " + host.name + ": " +
                     host.restart);
        return false;
    }
    out->add(kSection, link, Verdict::Ok, host.name + ": module " + path);
    return checkModuleBuild(host, module, path, program, out) &&
           checkModuleLoads(host, module, path, context, out);
}

// The value of `key` in [`group`] of the KDE configuration file at `path`
// (KConfig's INI form; the file's first 1 MiB); false when it has none.
bool kconfigValue(const std::string& path, const std::string& group, const std::string& key,
                  std::string* value) {
    std::ifstream in(path);
    std::string line;
    bool inGroup = false;
    size_t read = 0;
    while (std::getline(in, line) && (read += line.size()) < (1u << 20)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[" + group + "]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        std::string name = line.substr(0, equals);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        *value = line.substr(equals + 1);
        while (!value->empty() && value->front() == ' ') value->erase(0, 1);
        return true;
    }
    return false;
}

std::string configHome() {
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return config;
    const char* home = getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// True unless the host's settings disable the module.
bool checkEnabled(const HostEntry& host, Findings* out) {
    const DisabledSetting& setting = host.disabled;
    const std::string link = host.id + ".enabled";
    if (setting.store == DisabledSetting::Store::None) return true;
    if (setting.store == DisabledSetting::Store::KConfig) {
        const std::string path = configHome() + "/" + setting.file;
        std::string value;
        if (kconfigValue(path, setting.group, setting.entry, &value) && value == "false") {
            out->add(kSection, link, Verdict::Fail,
                     host.name + ": its Larkspire menu is switched off (" + setting.entry +
                         "=false in [" + setting.group + "] of " + path + ")",
                     "switch it on in " + host.name + "'s " + setting.where +
                         ", or remove that line; then " + host.restart);
            return false;
        }
        out->add(kSection, link, Verdict::Ok,
                 host.name + ": the Larkspire menu is not switched off");
        return true;
    }
    std::vector<std::string> list;
    std::string why;
    if (!readSettingsList(setting.schema, setting.key, &list, &why)) {
        out->add(kSection, link, Verdict::Info,
                 host.name + ": cannot tell whether the module is enabled: " + why);
        return true;
    }
    if (settingsBackendName() == "memory") {
        out->add(kSection, link, Verdict::Info,
                 host.name +
                     ": cannot tell whether the module is enabled: the user's settings "
                     "(dconf) cannot be read by this program");
        return true;
    }
    if (std::find(list.begin(), list.end(), setting.entry) != list.end()) {
        out->add(kSection, link, Verdict::Fail,
                 host.name + ": the module is disabled (" + setting.entry + " in " +
                     setting.schema + " " + setting.key + ")",
                 "enable it in " + host.name + "'s " + setting.where +
                     ", or: " + enableCommand(setting, list) + "; then " + host.restart);
        return false;
    }
    out->add(kSection, link, Verdict::Ok, host.name + ": the module is not disabled");
    return true;
}

// The files the host needs to draw the emblems; true when all are there.
bool checkDrawing(const HostEntry& host, Findings* out) {
    bool all = true;
    for (const NeededFile& needed : host.drawsWith) {
        struct stat st;
        if (stat(needed.path.c_str(), &st) == 0) {
            out->add(kSection, host.id + ".svg", Verdict::Ok,
                     host.name + ": " + needed.what + " " + needed.path);
        } else {
            out->add(kSection, host.id + ".svg", Verdict::Fail,
                     host.name + ": " + needed.what + " is missing (" + needed.path +
                         "): every emblem shows as a broken image",
                     "sudo apt-get install " + needed.package + ", then " + host.restart);
            all = false;
        }
    }
    return all;
}

// What one running instance has of one module.
void checkInstance(const HostEntry& host, const HostModule& module, const RunningProcess& process,
                   bool moduleUsable, Findings* out) {
    char buffer[PATH_MAX];
    const std::string given = module.dir + "/" + module.file;
    const std::string path = realpath(given.c_str(), buffer) ? buffer : given;
    struct stat st;
    const bool present = stat(path.c_str(), &st) == 0;
    const std::string link = linkOf(host, module, "running");
    const std::string who = host.name + " (pid " + std::to_string(process.pid) + ", started " +
                            localTimeText(process.started) + ")";
    const std::string& file = module.file;
    const Mapping mapping = moduleMapping(process.pid, path);
    const std::string restart = "restart it: " + host.restart;
    if (!moduleUsable) {
        out->add(kSection, link, Verdict::Skip,
                 who + " runs; it cannot use the module as it is (see above)");
    } else if (mapping == Mapping::Replaced ||
               (mapping == Mapping::Current && present && process.started + 1 < st.st_ctime)) {
        out->add(kSection, link, Verdict::Warn,
                 who + " has an older copy of " + file + " loaded; it was installed again at " +
                     localTimeText(st.st_ctime),
                 restart);
    } else if (mapping == Mapping::Current) {
        out->add(kSection, link, Verdict::Ok, who + " has " + file + " loaded");
    } else if (!module.loadedAtStart) {
        out->add(kSection, link, Verdict::Info, who + " loads " + file + " when it first needs it");
    } else if (present && process.started + 1 < st.st_ctime) {
        out->add(kSection, link, Verdict::Fail,
                 who + " started before " + file + " was installed (" + localTimeText(st.st_ctime) +
                     ") and runs without it",
                 restart);
    } else {
        out->add(kSection, link, Verdict::Fail, who + " runs without " + file + " loaded",
                 restart +
                     "; if it still does not load it, start it from a terminal and look for "
                     "its warnings about " +
                     file);
    }
}

void checkRunning(const HostEntry& host, const std::string& program, bool moduleUsable,
                  const HostCheckContext& context, Findings* out) {
    const std::vector<RunningProcess> processes = processesOf(program, context.uid);
    if (processes.empty()) {
        out->add(kSection, host.id + ".running", Verdict::Info,
                 host.name + ": not running (it loads the module when it starts)");
        return;
    }
    for (const HostModule& module : host.modules) {
        for (const RunningProcess& process : processes) {
            checkInstance(host, module, process, moduleUsable, out);
        }
    }
}

}  // namespace

std::string findProgram(const std::string& program) {
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) {
        return access(program.c_str(), X_OK) == 0 ? program : "";
    }
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        const std::string candidate = dir + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

bool hostModulesPresent(const HostEntry& host) {
    for (const HostModule& module : host.modules) {
        struct stat st;
        if (stat((module.dir + "/" + module.file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            return false;
        }
    }
    return !host.modules.empty();
}

HostOutcome checkHost(const HostEntry& host, const HostCheckContext& context, Findings* out) {
    HostOutcome outcome;
    const std::string program = findProgram(host.program);
    if (program.empty()) {
        out->add(kSection, host.id, Verdict::Info, host.name + ": not installed");
        return outcome;
    }
    outcome.installed = true;
    const std::string version = packageVersion(host.package);
    out->add(kSection, host.id, Verdict::Ok,
             host.name + " " + (version.empty() ? "(version unknown)" : version) + ": " + program);

    ElfInfo programElf;
    std::string error;
    const bool programRead = readElf(program, &programElf, &error);
    bool usable = true;
    for (const HostModule& module : host.modules) {
        usable =
            checkModule(host, module, context, programRead ? &programElf : nullptr, out) && usable;
    }
    if (usable) usable = checkEnabled(host, out);
    checkDrawing(host, out);
    outcome.moduleUsable = usable;
    checkRunning(host, program, usable, context, out);
    return outcome;
}
