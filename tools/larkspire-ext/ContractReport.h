// What check-client found: each deviation from the contract with the rule it
// breaks, each endpoint's latency against the module's time-out, the Spaces
// the client announced and notes; printed as lines or as JSON. Thread
// safety: a report belongs to one thread.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "EventStream.h"

struct Deviation {
    std::string rule;      // a ContractRules id
    std::string endpoint;  // "GET /sse?events=overlay"
    std::string detail;    // what was seen, the first time
    size_t count = 1;      // times seen
};

// The latencies of one endpoint's requests, in milliseconds.
struct Latency {
    std::string endpoint;
    std::vector<double> samples;  // answered requests
    size_t timedOut = 0;          // requests without an answer by the checker's deadline
    unsigned timeoutMs = 0;       // the module's time-out per attempt
    unsigned askMs = 0;           // what the host's ask waits for it; 0 for none

    // Nearest-rank percentile (0-100) of the samples; 0 without samples.
    double percentile(double p) const;
};

class ContractReport {
  public:
    // Counts another occurrence when a deviation of the same rule and
    // endpoint is there already (its first detail stays).
    void deviate(const std::string& rule, const std::string& endpoint, const std::string& detail);
    void note(const std::string& text) { notes.push_back(text); }
    // The latency record of `endpoint`, made on first use.
    Latency& latency(const std::string& endpoint, unsigned timeoutMs, unsigned askMs = 0);

    std::string socket;
    std::string peer;  // "pid 123, uid 1000"
    std::vector<AnnouncedSpace> spaces;
    size_t events = 0;     // events read from the first subscription
    bool reached = false;  // a client answered at the socket
    std::vector<Deviation> deviations;
    std::deque<Latency> latencies;  // references stay valid as it grows
    std::vector<std::string> notes;

    void printText(FILE* out) const;
    // {"ok", "socket", "peer", "spaces", "events", "deviations": [{"rule",
    // "text", "where", "endpoint", "detail", "count"}], "latency": [{"endpoint",
    // "requests", "timedOut", "medianMs", "p99Ms", "maxMs", "timeoutMs",
    // "askMs"}], "notes"}
    Json::Value toJson() const;
};
