// A client whose menu queries wait until the test lets them answer, for the
// tests of the menu query off the main thread: the peer's handler counts each
// query and holds it on a condition, never on a timer. An event stream is
// answered as an empty stream, anything else with 404. Thread: any.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "fake_peer.h"

namespace lktest {

class HeldMenu {
  public:
    // Each query is answered with `reply` once released.
    explicit HeldMenu(std::string reply) : state_(std::make_shared<State>()) {
        state_->reply = std::move(reply);
    }
    // Lets every query go, so that no peer thread waits on.
    ~HeldMenu() { release(1 << 30); }
    HeldMenu(const HeldMenu&) = delete;
    HeldMenu& operator=(const HeldMenu&) = delete;

    FakePeer::Handler handler() const {
        std::shared_ptr<State> state = state_;
        return [state](const Request& r) -> Script {
            if (r.target == "/api/contextMenuItems") {
                std::unique_lock<std::mutex> guard(state->lock);
                const int mine = state->held++;
                state->changed.notify_all();
                state->changed.wait_for(guard, kPeerWait * 2,
                                        [&] { return state->released > mine; });
                return reply(state->reply);
            }
            if (r.target.rfind("/sse", 0) == 0) return eventStream();
            return reply("{}", 404, "Not Found");
        };
    }
    // The queries received so far, and a bounded wait for the n-th.
    int held() const {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->held;
    }
    bool waitHeld(int n) const {
        std::unique_lock<std::mutex> guard(state_->lock);
        return state_->changed.wait_for(guard, kPeerWait, [&] { return state_->held >= n; });
    }
    // The first n queries may answer.
    void release(int n) {
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->released = n;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::string reply;
        int held = 0;      // guarded by lock
        int released = 0;  // guarded by lock
    };
    std::shared_ptr<State> state_;
};

}  // namespace lktest
