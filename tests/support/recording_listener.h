// A listener of the shared cache that records what it is told, for the tests
// of the tables and the workers. Thread: any (the workers tell it).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "StateListener.h"

namespace lktest {

class RecordingListener : public StateListener {
  public:
    void stateStored(const std::string& path, LKOverlay state, bool) override {
        std::lock_guard<std::mutex> guard(lock_);
        stored_.emplace_back(path, state);
        all_.push_back(path);
    }
    void stateCleared(const std::string& path) override {
        std::lock_guard<std::mutex> guard(lock_);
        cleared_.push_back(path);
        all_.push_back(path);
    }

    // What was told since the last take, in order, and forgets it: every
    // path told (takeAll), or one kind (both kinds are forgotten).
    std::vector<std::string> takeAll() {
        std::lock_guard<std::mutex> guard(lock_);
        stored_.clear();
        cleared_.clear();
        return std::exchange(all_, {});
    }
    std::vector<std::pair<std::string, LKOverlay>> takeStored() {
        std::lock_guard<std::mutex> guard(lock_);
        all_.clear();
        cleared_.clear();
        return std::exchange(stored_, {});
    }
    std::vector<std::string> takeCleared() {
        std::lock_guard<std::mutex> guard(lock_);
        all_.clear();
        stored_.clear();
        return std::exchange(cleared_, {});
    }

  private:
    std::mutex lock_;
    std::vector<std::string> all_;
    std::vector<std::pair<std::string, LKOverlay>> stored_;
    std::vector<std::string> cleared_;
};

}  // namespace lktest
