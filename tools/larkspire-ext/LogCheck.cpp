#include "LogCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "Printable.h"
#include "ShellExtLog.h"
#include "linuxUtils.h"

namespace {

const char* const kSection = "log";

// The type of the record that begins at `text` + `at`, or "" when no record
// begins there: digits, "(", date, time, the type, "):".
std::string recordTypeAt(const std::string& text, size_t at) {
    size_t p = at;
    while (p < text.size() && isdigit(static_cast<unsigned char>(text[p]))) ++p;
    if (p == at || p >= text.size() || text[p] != '(') return "";
    const size_t close = text.find("):", p);
    const size_t line = text.find('\n', p);
    if (close == std::string::npos || (line != std::string::npos && line < close)) return "";
    const std::string inside = text.substr(p + 1, close - p - 1);  // "26-01-05 10:42:17 Error"
    const size_t blank = inside.rfind(' ');
    if (blank == std::string::npos || inside.size() < 17) return "";
    return inside.substr(blank + 1);
}

std::string readTail(const std::string& path, size_t bytes, off_t* size) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return text;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        *size = st.st_size;
        const off_t start = st.st_size > static_cast<off_t>(bytes) ? st.st_size - bytes : 0;
        text.resize(static_cast<size_t>(st.st_size - start));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = pread(fd, &text[got], text.size() - got, start + got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
    }
    close(fd);
    return text;
}

}  // namespace

std::vector<std::string> errorRecords(const std::string& text) {
    std::vector<std::string> records;
    size_t begin = std::string::npos;
    std::string type;
    auto finish = [&](size_t end) {
        if (begin != std::string::npos && type == "Error") {
            std::string record = text.substr(begin, end - begin);
            while (!record.empty() && record.back() == '\n') record.pop_back();
            records.push_back(record);
        }
    };
    for (size_t at = 0; at < text.size();) {
        const std::string found = recordTypeAt(text, at);
        if (!found.empty()) {
            finish(at);
            begin = at;
            type = found;
        }
        const size_t line = text.find('\n', at);
        if (line == std::string::npos) break;
        at = line + 1;
    }
    finish(text.size());
    return records;
}

void checkLog(const LogCheckContext& context, Findings* out) {
    const std::string levelPath = NativeUtils::levelFilePathFor(context.logPath);
    off_t size = -1;
    const std::string tail = readTail(context.logPath, context.tailBytes, &size);
    off_t previous = -1;
    readTail(context.logPath + ".1", 0, &previous);
    if (size < 0) {
        out->add(kSection, "log.file", Verdict::Info, "no log yet at " + context.logPath);
    } else {
        out->add(kSection, "log.file", Verdict::Info,
                 "log: " + context.logPath + ", " + std::to_string(size) + " bytes" +
                     (previous >= 0 ? " (and " + std::to_string(previous) + " in the previous, " +
                                          context.logPath + ".1)"
                                    : ""));
    }

    char buffer[ShellExtLog::kLevelFileBytes + 1] = {};
    struct stat st;
    const bool exists = lstat(levelPath.c_str(), &st) == 0;
    const std::string howToSwitchOn =
        "to switch it on: printf 2 > " + levelPath + "; then restart the file manager";
    if (!exists) {
        Finding& finding = out->add(kSection, "log.level", Verdict::Info,
                                    "level: off (no logging-level file " + levelPath + ")");
        finding.details.push_back(howToSwitchOn);
    } else if (!NativeUtils::readLoggingLevelFile(levelPath.c_str(), buffer, sizeof buffer)) {
        out->add(kSection, "log.level", Verdict::Warn,
                 "level: off: " + levelPath + " is not a regular file of yours, so it is ignored",
                 "remove it and write it again: rm " + levelPath + "; printf 2 > " + levelPath);
    } else {
        const int level = ShellExtLog::levelFromText(buffer);
        out->add(kSection, "log.level", Verdict::Info,
                 "level: " + std::to_string(level) + " (from " + levelPath +
                     "; a running file manager read it when it started)");
    }

    if (size < 0) return;
    std::vector<std::string> errors = errorRecords(tail);
    if (errors.empty()) {
        out->add(kSection, "log.errors", Verdict::Info,
                 "no Error record in the last " + std::to_string(tail.size()) + " bytes");
        return;
    }
    const size_t shown = std::min(errors.size(), context.maxErrors);
    Finding& finding = out->add(kSection, "log.errors", Verdict::Info,
                                std::to_string(errors.size()) + " Error record(s) in the last " +
                                    std::to_string(tail.size()) + " bytes; the last " +
                                    std::to_string(shown) + ":");
    for (size_t i = errors.size() - shown; i < errors.size(); ++i) {
        std::string record = errors[i];
        record = shortened(record, context.maxRecordBytes);
        for (char& c : record) {
            if (c == '\n') c = ' ';
        }
        finding.details.push_back(record);
    }
}
