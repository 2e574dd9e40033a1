#include "ContractReport.h"

#include <algorithm>
#include <cmath>

#include "ContractRules.h"
#include "Printable.h"

double Latency::percentile(double p) const {
    if (samples.empty()) return 0;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * sorted.size()));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void ContractReport::deviate(const std::string& rule, const std::string& endpoint,
                             const std::string& detail) {
    for (Deviation& deviation : deviations) {
        if (deviation.rule == rule && deviation.endpoint == endpoint) {
            ++deviation.count;
            return;
        }
    }
    deviations.push_back(Deviation{rule, endpoint, detail, 1});
}

Latency& ContractReport::latency(const std::string& endpoint, unsigned timeoutMs, unsigned askMs) {
    for (Latency& record : latencies) {
        if (record.endpoint == endpoint) return record;
    }
    Latency record;
    record.endpoint = endpoint;
    record.timeoutMs = timeoutMs;
    record.askMs = askMs;
    latencies.push_back(record);
    return latencies.back();
}

namespace {

std::string ms(double value) {
    char text[32];
    snprintf(text, sizeof text, value < 10 ? "%.2f" : "%.0f", value);
    return text;
}

}  // namespace

void ContractReport::printText(FILE* out) const {
    fprintf(out, "Client at %s%s\n", socket.c_str(),
            peer.empty() ? "" : (" (" + peer + ")").c_str());
    if (reached) {
        fprintf(out, "Event stream: %zu Space(s) announced, %zu event(s) read\n", spaces.size(),
                events);
        for (const AnnouncedSpace& space : spaces) {
            fprintf(out, "  Space %u: %s\n", space.id, printable(space.root).c_str());
        }
    }
    if (!latencies.empty()) {
        fprintf(out, "Latency (median / 99th percentile / longest):\n");
        for (const Latency& record : latencies) {
            const double longest =
                record.samples.empty()
                    ? 0
                    : *std::max_element(record.samples.begin(), record.samples.end());
            std::string limits = "time-out " + std::to_string(record.timeoutMs) + " ms";
            if (record.askMs != 0) {
                limits += ", the menu waits " + std::to_string(record.askMs) + " ms";
            }
            fprintf(out, "  %-28s %3zu answered%s: %s / %s / %s ms (%s)\n", record.endpoint.c_str(),
                    record.samples.size(),
                    record.timedOut
                        ? (", " + std::to_string(record.timedOut) + " unanswered").c_str()
                        : "",
                    ms(record.percentile(50)).c_str(), ms(record.percentile(99)).c_str(),
                    ms(longest).c_str(), limits.c_str());
        }
    }
    for (const std::string& text : notes) fprintf(out, "Note: %s\n", printable(text).c_str());
    if (deviations.empty()) {
        fprintf(out, "No deviation from the contract.\n");
        return;
    }
    fprintf(out, "%zu deviation(s) from the contract:\n", deviations.size());
    for (const Deviation& deviation : deviations) {
        const ContractRule rule = contractRule(deviation.rule);
        fprintf(out, "  DEVIATION %s at %s%s\n", deviation.rule.c_str(), deviation.endpoint.c_str(),
                deviation.count > 1 ? (" (" + std::to_string(deviation.count) + " times)").c_str()
                                    : "");
        fprintf(out, "      seen: %s\n", printable(deviation.detail).c_str());
        fprintf(out, "      rule: %s (%s)\n", rule.rule.c_str(), rule.where.c_str());
    }
}

Json::Value ContractReport::toJson() const {
    Json::Value root(Json::objectValue);
    root["ok"] = deviations.empty();
    root["socket"] = socket;
    root["peer"] = peer;
    root["events"] = static_cast<Json::UInt64>(events);
    Json::Value& spaceList = root["spaces"] = Json::Value(Json::arrayValue);
    for (const AnnouncedSpace& space : spaces) {
        Json::Value entry(Json::objectValue);
        entry["spaceId"] = space.id;
        entry["root"] = printable(space.root);
        spaceList.append(entry);
    }
    Json::Value& list = root["deviations"] = Json::Value(Json::arrayValue);
    for (const Deviation& deviation : deviations) {
        const ContractRule rule = contractRule(deviation.rule);
        Json::Value entry(Json::objectValue);
        entry["rule"] = deviation.rule;
        entry["text"] = rule.rule;
        entry["where"] = rule.where;
        entry["endpoint"] = deviation.endpoint;
        entry["detail"] = printable(deviation.detail);
        entry["count"] = static_cast<Json::UInt64>(deviation.count);
        list.append(entry);
    }
    Json::Value& latency = root["latency"] = Json::Value(Json::arrayValue);
    for (const Latency& record : latencies) {
        Json::Value entry(Json::objectValue);
        entry["endpoint"] = record.endpoint;
        entry["requests"] = static_cast<Json::UInt64>(record.samples.size() + record.timedOut);
        entry["timedOut"] = static_cast<Json::UInt64>(record.timedOut);
        entry["medianMs"] = record.percentile(50);
        entry["p99Ms"] = record.percentile(99);
        entry["maxMs"] = record.percentile(100);
        entry["timeoutMs"] = record.timeoutMs;
        if (record.askMs != 0) entry["askMs"] = record.askMs;
        latency.append(entry);
    }
    Json::Value& noteList = root["notes"] = Json::Value(Json::arrayValue);
    for (const std::string& text : notes) noteList.append(printable(text));
    return root;
}
