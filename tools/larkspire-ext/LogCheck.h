// The log link of the doctor's chain: where the module's log is, how big,
// at which level (read with the module's own rules), and its last Error
// records. Reads a bounded tail of the file. Thread safety: no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Findings.h"

struct LogCheckContext {
    std::string logPath;            // the module's log (NativeUtils::logPathFor)
    size_t tailBytes = 256 * 1024;  // how much of its end is read
    size_t maxErrors = 5;           // Error records shown, the last ones
    size_t maxRecordBytes = 400;    // of each, the rest cut
};

// Adds the section "log": links "log.file", "log.level", "log.errors".
void checkLog(const LogCheckContext& context, Findings* out);

// The Error records among the whole records of `text` (which may begin in
// the middle of one), in order; a record is "PID(YY-MM-DD hh:mm:ss TYPE):..."
// up to the next such beginning.
std::vector<std::string> errorRecords(const std::string& text);
