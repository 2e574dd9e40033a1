// larkspire-ext: "doctor" tells a user why emblems or the menu do not show;
// "check-client" tells the client's developers where their client departs
// from what the module expects. Both run on the module's own core.

#include <json/writer.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ClientCheck.h"
#include "Doctor.h"
#include "HostFacts.h"
#include "LoadProbe.h"
#include "linuxUtils.h"

namespace {

const char* const kUsage =
    "Usage: larkspire-ext doctor [--json] [PATH]\n"
    "       larkspire-ext check-client [--json] [--socket SOCKET] [--select PATH]... [--act ID]\n"
    "       larkspire-ext --help | --version\n";

const char* const kHelp =
    "\n"
    "Diagnosis of the Larkspire file-manager extensions (Nautilus, Nemo, Caja, Dolphin).\n"
    "\n"
    "doctor [PATH]\n"
    "    Why emblems or the Larkspire menu do not show. Walks the chain from the\n"
    "    file manager to the client and prints one line per link with its verdict\n"
    "    and, for a broken link, the one thing to do: each supported file manager\n"
    "    (installed, version, the module in its extension folder, built for its\n"
    "    extension API, loadable, not disabled, a running instance that must be\n"
    "    restarted); the emblems (installed in the icon theme, the SVG loader, one\n"
    "    drawn to pixels); the client's socket (path, type, owner, mode, a client\n"
    "    listening as this user) and its first events (Spaces announced, their\n"
    "    folders present); with PATH, that file's Space, state, emblem and menu\n"
    "    (titles only: nothing is chosen); and the module's log (path, size,\n"
    "    level, last Error records). Runs as the user; needs no root. Every wait\n"
    "    on the client is bounded (a few seconds in all).\n"
    "\n"
    "check-client\n"
    "    For the client's developers: connects to the running client as the\n"
    "    module does and exercises the contract (the event stream, getFileOverlay\n"
    "    inside and outside each announced Space, contextMenuItems for a\n"
    "    selection, contextMenuAction only with --act), judging every reply with\n"
    "    the module's own rules and bounds. Reports each deviation with the rule\n"
    "    it breaks and where that rule is written, and each request's latency\n"
    "    (median, 99th percentile) against the module's time-outs.\n"
    "    --socket SOCKET  the client's socket (default: the module's,\n"
    "                     $HOME/.larkspire/.shell-extension)\n"
    "    --select PATH    the selection of the menu query (repeatable; default:\n"
    "                     a file of the first Space)\n"
    "    --act ID         also choose the menu item ID for that selection\n"
    "\n"
    "--json  one JSON object on stdout instead of lines, for support scripts.\n"
    "\n"
    "Exit status: doctor: 0 every link holds, 1 a link is broken;\n"
    "check-client: 0 no deviation, 1 a deviation, 3 no client to check;\n"
    "both: 2 a usage error.\n";

// This program's own path, for the load probe's child.
std::string selfPath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "larkspire-ext";
}

void printJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    printf("%s\n", Json::writeString(builder, value).c_str());
}

int usageError(const std::string& message) {
    fprintf(stderr, "larkspire-ext: %s\n%s", message.c_str(), kUsage);
    return 2;
}

int doctor(const std::vector<std::string>& args) {
    bool json = false;
    std::string file;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            return usageError("doctor: unknown option " + arg);
        } else if (file.empty()) {
            file = arg;
        } else {
            return usageError("doctor: one PATH at most");
        }
    }
    DoctorOptions options = defaultDoctorOptions(selfPath());
    options.file = file;
    const Findings findings = runDoctor(options);
    if (json) {
        printJson(findings.toJson());
    } else {
        findings.printText(stdout);
    }
    return findings.allHold() ? 0 : 1;
}

int checkClientCommand(const std::vector<std::string>& args) {
    bool json = false;
    ClientCheckOptions options;
    options.socket = NativeUtils::getNamedPipe();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--json") {
            json = true;
        } else if (arg == "--socket" && hasValue) {
            options.socket = args[++i];
        } else if (arg == "--select" && hasValue) {
            options.selection.push_back(args[++i]);
        } else if (arg == "--act" && hasValue) {
            options.act = args[++i];
        } else {
            return usageError("check-client: unexpected " + arg);
        }
    }
    const ContractReport report = checkClient(options);
    if (json) {
        printJson(report.toJson());
    } else {
        report.printText(stdout);
    }
    if (!report.reached) return 3;
    return report.deviations.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == kLoadProbeArgument) {
        const int status = runLoadProbeChild({args.begin() + 1, args.end()});
        fflush(stdout);
        _exit(status);  // the module's static objects go with the process, unrun
    }
    if (args.empty()) return usageError("a command is needed");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printf("%s%s", kUsage, kHelp);
        return 0;
    }
    if (args[0] == "--version") {
        printf("larkspire-ext %s\n", LK_EXT_VERSION);
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "doctor") return doctor(rest);
    if (args[0] == "check-client") return checkClientCommand(rest);
    return usageError("unknown command " + args[0]);
}
