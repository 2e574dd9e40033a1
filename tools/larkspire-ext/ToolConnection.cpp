#include "ToolConnection.h"

ToolConnection::~ToolConnection() = default;

void ToolConnection::log(bool, const char*, ...) {}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
