// The tool's HTTP client: the module's own transport (HttpCon over
// SysComms), with a log hook that writes nothing, so that the tool never adds
// records to the module's log while it reads the client. Thread safety: as
// HttpCon.
#pragma once

#include <chrono>

#include "HttpCon.h"

class ToolConnection : public HttpCon {
  public:
    ToolConnection() = default;
    ~ToolConnection() override;
    void log(bool trace, const char* format, ...) override __attribute__((format(printf, 3, 4)));
};

// Milliseconds since `start` on the steady clock.
double msSince(std::chrono::steady_clock::time_point start);
