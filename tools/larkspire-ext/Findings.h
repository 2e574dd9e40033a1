// The doctor's report: one finding per link of the chain from the file
// manager to the client, each with a verdict and, for a link that does not
// hold, the one thing to do; printed as lines for the user or as JSON for
// support scripts. Thread safety: a report belongs to one thread.
#pragma once

#include <json/value.h>

#include <cstdio>
#include <string>
#include <vector>

enum class Verdict {
    Ok,    // the link holds
    Info,  // a fact, no judgement (the log's level, a host that is absent)
    Warn,  // holds, but something is likely to bite
    Fail,  // the link is broken: emblems or the menu cannot show
    Skip,  // not checked, because a link before it failed
};

// "ok", "info", "warn", "fail", "skip": the JSON names.
const char* verdictName(Verdict verdict);

struct Finding {
    std::string section;  // "file managers", "emblems", "client", "file", "log"
    std::string link;     // a stable name for scripts: "nautilus.module"
    Verdict verdict = Verdict::Info;
    std::string text;                  // what was found, one line
    std::string fix;                   // for Warn and Fail: the one thing to do
    std::vector<std::string> details;  // lines shown under the finding
};

class Findings {
  public:
    // Appends a finding and returns it, for details to be added.
    Finding& add(const std::string& section, const std::string& link, Verdict verdict,
                 const std::string& text, const std::string& fix = "");

    const std::vector<Finding>& all() const { return findings; }
    // The finding of `link`, or null.
    const Finding* find(const std::string& link) const;
    // True when no finding is a failure: the exit status 0.
    bool allHold() const;

    // Sections in the order of their first finding, a finding per line:
    // "  ok    text", its details indented under it, a fix after "->".
    void printText(FILE* out) const;
    // {"ok": bool, "findings": [{"section", "link", "verdict", "text",
    // "fix", "details"}]}; "fix" and "details" only when there are any.
    Json::Value toJson() const;

  private:
    std::vector<Finding> findings;
};
