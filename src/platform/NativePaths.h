// The platform's paths, computed from HOME once per process: the log, its
// logging-level file and the client's socket, with the reading and writing
// of the logging-level file. It logs nothing, so the log can stand on it.
// Every function may be called from any thread; the once-computed paths use
// thread-safe initialisation. linuxUtils.h offers these with the other
// NativeUtils functions.
#pragma once

#include <string>

namespace NativeUtils {

// Full path of the log file: $HOME/.larkspire/logs/shellExt.log, creating the
// two directories (0755) when missing; /tmp/larkspire-shellExt.log when HOME
// is unset or empty. Computed on the first call, a copy afterwards.
std::string getLogPath();

// The log file's path for the home folder `home`, creating nothing:
// home + "/.larkspire/logs/shellExt.log"; /tmp/larkspire-shellExt.log for an
// empty home. getLogPath() is this for $HOME.
std::string logPathFor(const std::string& home);
// The logging-level file of the log at `logPath`: the log's path with
// "ShellExtDebugMode" appended (a file beside the log, not a folder).
std::string levelFilePathFor(const std::string& logPath);

// Path of the client's socket: $HOME + "/.larkspire/.shell-extension". The
// arguments are accepted and do not change the result.
std::string getNamedPipe(const char* appName = nullptr, const char* pipeName = nullptr);

// Replaces the logging-level file's content with `text` (no line end). The
// file is created 0600; an existing file that is not a regular file of ours
// (or a symlink) is left alone. Failures are silent.
void saveLoggingLevel(const char* text);

// Reads at most size-1 bytes of the logging-level file into `buffer` (not
// terminated; the caller zero-fills it). False, buffer untouched, when the
// file cannot be opened or is not a regular file owned by the current user.
bool readLoggingLevel(char* buffer, int size);
// The same for the logging-level file at `path`, with the same rules.
bool readLoggingLevelFile(const char* path, char* buffer, int size);

}  // namespace NativeUtils
