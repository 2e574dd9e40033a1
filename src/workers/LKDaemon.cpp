#include "LKDaemon.h"

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ShellExtLog.h"

namespace {

// The start handshake looks this often, kHandshakeSleepUs apart, for the new
// thread to enter its loop; the stop wait sleeps as long between looks.
constexpr int kStartLooks = 1000;
constexpr useconds_t kHandshakeSleepUs = 10;

}  // namespace

std::atomic<unsigned> LKDaemon::connect_attempts{0};

int LKDaemon::createThread(void* (*entry)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    return error;
}

LKDaemon::LKDaemon(const char* name, SpaceTables* cache, const char* pipePath)
    : name(name), cache(cache) {
    con.setNamedPipe(pipePath);
    ShellExtLog::logit(false, LOG_INFO, "LKDaemon %s Created.", this->name.c_str());
}

LKDaemon::~LKDaemon() {
    ShellExtLog::logit(false, LOG_INFO, "LKDaemon %s Released.", name.c_str());
}

bool LKDaemon::start() {
    started.store(false);
    const int error = createThread(&LKDaemon::startDaemon, this);
    if (error != 0) {
        ShellExtLog::logit(false, LOG_ERROR, "LKDaemon %s thread could not be created: %s",
                           name.c_str(), strerror(error));
        return false;
    }
    threadCreated = true;
    for (int looks = 0; looks < kStartLooks && !started.load(); ++looks) usleep(kHandshakeSleepUs);
    if (!started.load()) {
        ShellExtLog::logit(false, LOG_INFO,
                           "LKDaemon thread was slow to start, may not be running");
    }
    return true;
}

void LKDaemon::stop() {
    stopRequested.store(true);
    con.shutdown();
    wakeupLK();
    if (!threadCreated) return;
    while (!finished.load()) usleep(kHandshakeSleepUs);
}

void LKDaemon::wakeupLK() {
    std::lock_guard<std::mutex> guard(waitLock);
    waitCondition.notify_all();
}

void* LKDaemon::startDaemon(void* worker) {
    static_cast<LKDaemon*>(worker)->run();
    return nullptr;
}

void LKDaemon::run() {
    finished.store(false);
    started.store(true);
    bool again = false;
    while (!stopRequested.load()) {
        if (again) {
            std::unique_lock<std::mutex> lock(waitLock);
            if (stopRequested.load()) break;
            if (!workArrived()) {
                ++waitCount;
                if (waitTime == 0) {
                    waitCondition.wait(lock);
                } else {
                    waitCondition.wait_for(lock, std::chrono::milliseconds(waitTime));
                }
            }
            lock.unlock();
            if (stopRequested.load()) break;
        }
        again = doWork();
    }
    finished.store(true);
}

void LKDaemon::reconnect() {
    if (con.connected()) return;
    con.http_connect();
    if (con.wasError()) {
        if (connect_attempts.load() < 3) {
            ShellExtLog::logit(false, LOG_INFO, "Connection error in %s: %s", name.c_str(),
                               con.getError().c_str());
        }
        ++connect_attempts;
    } else {
        connect_attempts.store(0);
    }
}

bool LKDaemon::checkHttpStatus() {
    if (con.wasError()) {
        ShellExtLog::logit(false, LOG_ERROR, "%s : %s", name.c_str(), con.getError().c_str());
        return false;
    }
    if (con.didTimeout()) {
        ShellExtLog::logit(false, LOG_ERROR, "%s : timedout (this should not be possible)",
                           name.c_str());
        return false;
    }
    return true;
}
