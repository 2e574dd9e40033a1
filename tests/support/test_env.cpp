/*
 * Supplies tests with scratch directories, whole-file access, forked children, control of the log
 * and bounded waiting. TempDir cleans up through removeTree, and the log functions are built on
 * readFile and writeFile, asking for the log path on every call. File helpers ignore most errors,
 * while runInChild reports failure as text in its result, so a comparison with the expected value
 * fails visibly.
 */
#include "test_env.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "ShellExtLog.h"
#include "linuxUtils.h"

namespace lktest {

GFile* folderOf(GFile* location) {
    GFile* parent = g_file_get_parent(location);
    if (parent == nullptr) return nullptr;
    // Never freed, like the file manager's folders while a test runs.
    static std::map<std::string, GFile*>& folders = *new std::map<std::string, GFile*>;
    char* uri = g_file_get_uri(parent);
    auto it = folders.find(uri);
    if (it == folders.end()) {
        // The map takes over the reference from g_file_get_parent, so only the other branch drops
        // it; the caller's own reference is added at the return.
        it = folders.emplace(uri, parent).first;
    } else {
        g_object_unref(parent);
    }
    g_free(uri);
    return G_FILE(g_object_ref(it->second));
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/lktest-XXXXXX";
    std::string buffer = templ;
    // mkdtemp overwrites the XXXXXX in place, hence the writable buffer.
    if (mkdtemp(buffer.data()) == nullptr) abort();
    path_ = buffer;
}

TempDir::~TempDir() {
    removeTree(path_);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool fileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void removeTree(const std::string& path) {
    struct stat st;
    // Because lstat looks at the link itself, a symlink to a directory is unlinked below and its
    // target stays untouched.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
                removeTree(path + "/" + entry->d_name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string runInChild(const std::map<std::string, std::optional<std::string>>& env,
                       const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "<child failed: pipe>";
    pid_t pid = fork();
    if (pid < 0) return "<child failed: fork>";
    if (pid == 0) {
        close(fds[0]);
        for (const auto& [name, value] : env) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        std::string result = body();
        const char* p = result.data();
        size_t left = result.size();
        while (left > 0) {
            ssize_t n = write(fds[1], p, left);
            if (n <= 0) _exit(2);
            p += n;
            left -= static_cast<size_t>(n);
        }
        // _exit skips the atexit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        _exit(0);
    }
    // While the parent holds this write end open, the read loop below can't see end of file.
    close(fds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    // Drain before waitpid: a result larger than the pipe's capacity would leave the child blocked
    // in write and the parent waiting for it.
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
        result.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // This is the raw wait status, so on Linux an exit code of 2 shows as 512.
        return "<child failed: status " + std::to_string(status) + ">";
    }
    return result;
}

void enableLog(int level) {
    const std::string logPath = NativeUtils::getLogPath();
    writeFile(logPath + "ShellExtDebugMode", std::to_string(level));
    chmod((logPath + "ShellExtDebugMode").c_str(), 0600);
    ShellExtLog::resetForTesting();
}

std::string logText() {
    return readFile(NativeUtils::getLogPath());
}

void clearLog() {
    truncate(NativeUtils::getLogPath().c_str(), 0);
}

size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // Stepping by one counts overlapping matches: "aa" occurs three times in "aaaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // One last check catches a condition that came true during the final sleep.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // EXPECT_TRUE doesn't return on failure, which lets this non-void function go on to its
    // return.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        << text << ": " << errors;
    return value;
}

}  // namespace lktest
