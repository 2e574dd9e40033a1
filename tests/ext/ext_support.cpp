#include "ext_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace exttest {

bool copyFile(const std::string& from, const std::string& to, int mode) {
    const std::string content = lktest::readFile(from);
    if (content.empty()) return false;
    const std::string temporary = to + ".new";
    lktest::writeFile(temporary, content);
    return chmod(temporary.c_str(), static_cast<mode_t>(mode)) == 0 &&
           rename(temporary.c_str(), to.c_str()) == 0;
}

HostEntry fakeHost(const lktest::TempDir& dir, const std::string& id) {
    mkdir((dir / "bin").c_str(), 0755);
    mkdir((dir / "ext").c_str(), 0755);
    const std::string program = dir / ("bin/" + id);
    EXPECT_TRUE(copyFile(LK_FAKE_FM, program, 0755));
    HostEntry host;
    host.id = id;
    host.name = "Fake" + id;
    host.program = program;
    host.package = "";
    host.modulePackage = "larkspire-" + id;
    HostModule module;
    module.dir = dir / "ext";
    module.file = "liblarkspire-" + id + ".so";
    module.apiLibraries = {"libnautilus-extension.so.4"};
    module.entryPoints = {"nautilus_module_initialize", "nautilus_module_list_types",
                          "nautilus_module_shutdown"};
    host.modules.push_back(module);
    host.restart = id + " -q; " + id + " &";
    return host;
}

Instance::Instance(const std::string& program, const std::string& module) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], 1);
        execl(program.c_str(), program.c_str(), module.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char byte = 0;
    ready_ = pid_ > 0 && read(out[0], &byte, 1) == 1 && byte == 'r';
    close(out[0]);
}

Instance::~Instance() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

Finding findingOf(const Findings& findings, const std::string& link) {
    const Finding* found = findings.find(link);
    if (found == nullptr) {
        ADD_FAILURE() << "no finding for " << link;
        return Finding();
    }
    return *found;
}

}  // namespace exttest
