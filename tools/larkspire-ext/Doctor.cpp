#include "Doctor.h"

#include <unistd.h>

#include <cstdlib>

#include "ClientLink.h"
#include "FileCheck.h"
#include "HostCheck.h"
#include "HostFacts.h"
#include "IconTheme.h"
#include "LogCheck.h"
#include "linuxUtils.h"

namespace {

void checkHosts(const DoctorOptions& options, Findings* out) {
    bool anyModule = false;
    for (const HostEntry& host : options.hosts) {
        if (!findProgram(host.program).empty() && hostModulesPresent(host)) anyModule = true;
    }
    HostCheckContext context;
    context.self = options.self;
    context.uid = options.uid;
    context.probeTimeout = options.probeTimeout;
    context.missingModuleFails = !anyModule;
    bool anyInstalled = false;
    bool anyUsable = false;
    for (const HostEntry& host : options.hosts) {
        const HostOutcome outcome = checkHost(host, context, out);
        anyInstalled = anyInstalled || outcome.installed;
        anyUsable = anyUsable || outcome.moduleUsable;
    }
    if (!anyInstalled) {
        std::string names;
        for (const HostEntry& host : options.hosts) {
            names += (names.empty() ? "" : ", ") + host.name;
        }
        out->add("file managers", "file-managers", Verdict::Fail,
                 "none of the supported file managers is installed (" + names + ")",
                 "install one and its module, e.g. sudo apt-get install nautilus "
                 "larkspire-nautilus");
    }
}

}  // namespace

DoctorOptions defaultDoctorOptions(const std::string& self) {
    DoctorOptions options;
    options.hosts = supportedHosts();
    options.self = self;
    options.uid = geteuid();
    options.emblems.bases = iconBaseDirs();
    options.emblems.installDir = LK_EXT_ICON_DIR;
    options.socketPath = NativeUtils::getNamedPipe();
    const char* home = getenv("HOME");
    options.logPath = NativeUtils::logPathFor(home ? home : "");
    return options;
}

Findings runDoctor(const DoctorOptions& options) {
    Findings findings;
    checkHosts(options, &findings);
    checkEmblems(options.emblems, &findings);
    ClientLinkContext client;
    client.socketPath = options.socketPath;
    client.uid = options.uid;
    client.window = options.clientWindow;
    bool reached = false;
    const std::vector<AnnouncedSpace> spaces = checkClientLink(client, &findings, &reached);
    if (!options.file.empty()) {
        FileCheckContext file;
        file.path = options.file;
        file.socketPath = options.socketPath;
        file.spaces = spaces;
        file.reached = reached;
        file.iconBases = options.emblems.bases;
        checkFile(file, &findings);
    }
    LogCheckContext log;
    log.logPath = options.logPath;
    checkLog(log, &findings);
    return findings;
}
