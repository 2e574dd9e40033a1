// Helpers of the larkspire-ext tests: a fake file manager of the doctor's
// table (a program, its extension folder, a module copied there), copies of
// files, and the finding of a link. Not thread-safe.
#pragma once

#include <string>

#include "Findings.h"
#include "Hosts.h"
#include "test_env.h"

namespace exttest {

// Copies `from` to `to` with `mode` (replacing `to` through a rename, as a
// package manager does); false on failure.
bool copyFile(const std::string& from, const std::string& to, int mode = 0644);

// A host entry in `dir` shaped like Nautilus's: its program dir/bin/<id> (a
// copy of the fake file manager, see Instance), its extension folder dir/ext
// (empty), the module liblarkspire-<id>.so, Nautilus's extension library and
// entry points.
HostEntry fakeHost(const lktest::TempDir& dir, const std::string& id);

// A running instance of a fake host's program (tests/ext/fakes/fake_fm.c),
// with `module` loaded ("" for none), until the object goes.
class Instance {
  public:
    Instance(const std::string& program, const std::string& module);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // It runs and has loaded the module.
    bool ready() const { return ready_; }
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
    bool ready_ = false;
};

// The finding of `link`, or a test failure and an empty finding.
Finding findingOf(const Findings& findings, const std::string& link);

}  // namespace exttest
