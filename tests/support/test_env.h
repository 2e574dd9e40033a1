// Test helpers for the environment: private temporary directories, files,
// child processes with their own environment (for values that the module
// computes once per process), and bounded waits. Not thread-safe unless noted.
#pragma once

#include <gio/gio.h>
#include <json/value.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace lktest {

// A fresh directory under $TMPDIR (or /tmp), removed with its content when
// the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Whole-file helpers; readFile gives "" for a missing file.
// The folder holding `location` (transfer full), or null for the root: one
// object per folder for the whole process, as a file manager hands out the
// location of the folder a file belongs to.
GFile* folderOf(GFile* location);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
void removeTree(const std::string& path);

// Runs `body` in a forked child whose environment has `env` applied (a value
// of nullopt unsets the variable) and returns what the body returned. The
// child ends with _exit; a crash or a non-zero exit gives "<child failed: ...>".
// Call it while the process has no other threads.
std::string runInChild(const std::map<std::string, std::optional<std::string>>& env,
                       const std::function<std::string()>& body);

// The module's log in this process's HOME. enableLog writes the
// logging-level file and makes the log read it again (as in a new process);
// logText reads what was written; clearLog empties it.
void enableLog(int level);
std::string logText();
void clearLog();
// Number of times `needle` occurs in `text`.
size_t countOf(const std::string& text, const std::string& needle);

// `text` parsed as JSON; a test failure and the null value when it is not.
Json::Value parseJson(const std::string& text);

// Polls `done` every millisecond until it is true or `timeout` passes.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace lktest
