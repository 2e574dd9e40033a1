#include "Findings.h"

#include <algorithm>

#include "Printable.h"

const char* verdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::Info:
            return "info";
        case Verdict::Warn:
            return "warn";
        case Verdict::Fail:
            return "fail";
        case Verdict::Skip:
            return "skip";
    }
    return "info";
}

Finding& Findings::add(const std::string& section, const std::string& link, Verdict verdict,
                       const std::string& text, const std::string& fix) {
    Finding finding;
    finding.section = section;
    finding.link = link;
    finding.verdict = verdict;
    finding.text = text;
    finding.fix = fix;
    findings.push_back(std::move(finding));
    return findings.back();
}

const Finding* Findings::find(const std::string& link) const {
    for (const Finding& finding : findings) {
        if (finding.link == link) return &finding;
    }
    return nullptr;
}

bool Findings::allHold() const {
    return std::none_of(findings.begin(), findings.end(),
                        [](const Finding& f) { return f.verdict == Verdict::Fail; });
}

void Findings::printText(FILE* out) const {
    std::vector<std::string> sections;
    for (const Finding& finding : findings) {
        if (std::find(sections.begin(), sections.end(), finding.section) == sections.end()) {
            sections.push_back(finding.section);
        }
    }
    for (const std::string& section : sections) {
        std::string title = section;
        if (!title.empty()) title[0] = static_cast<char>(toupper(title[0]));
        fprintf(out, "%s\n", title.c_str());
        for (const Finding& finding : findings) {
            if (finding.section != section) continue;
            std::string mark = verdictName(finding.verdict);
            if (finding.verdict == Verdict::Fail || finding.verdict == Verdict::Warn) {
                std::transform(mark.begin(), mark.end(), mark.begin(), ::toupper);
            }
            fprintf(out, "  %-5s %s\n", mark.c_str(), printable(finding.text).c_str());
            for (const std::string& line : finding.details) {
                fprintf(out, "        %s\n", printable(line).c_str());
            }
            if (!finding.fix.empty())
                fprintf(out, "        -> %s\n", printable(finding.fix).c_str());
        }
    }
    fprintf(out, "%s\n", allHold() ? "Every link holds." : "A link is broken: see FAIL above.");
}

Json::Value Findings::toJson() const {
    Json::Value root(Json::objectValue);
    root["ok"] = allHold();
    Json::Value& list = root["findings"] = Json::Value(Json::arrayValue);
    for (const Finding& finding : findings) {
        Json::Value entry(Json::objectValue);
        entry["section"] = finding.section;
        entry["link"] = finding.link;
        entry["verdict"] = verdictName(finding.verdict);
        entry["text"] = printable(finding.text);
        if (!finding.fix.empty()) entry["fix"] = printable(finding.fix);
        if (!finding.details.empty()) {
            Json::Value& details = entry["details"] = Json::Value(Json::arrayValue);
            for (const std::string& line : finding.details) details.append(printable(line));
        }
        list.append(entry);
    }
    return root;
}
