// The event-stream observer: keeps the client's event stream open, applies
// each event to the tables (ServerEvents) and takes the tables offline
// whenever the stream ends. Driven by its own thread (LKDaemon).
#pragma once

#include <string>

#include "LKDaemon.h"

class LKFetcher;

// Keeps the client's event stream open and applies each event to the cache;
// the cache goes offline whenever the stream ends.
class LKObserver : public LKDaemon {
  public:
    // The pause between two subscriptions, unless a wake-up cuts it short.
    static constexpr unsigned kResubscribeWaitMs = 10000;

    // overlayEvents: subscribe to "overlay" (and log bodies when asked) or to
    // "menu" (never logging bodies).
    LKObserver(SpaceTables* cache, const char* pipePath, bool overlayEvents, bool logBodies,
               unsigned resubscribeMs = kResubscribeWaitMs);

    const std::string& getEvents() const { return events; }

    // The fetcher that the events of Spaces entering the table and of pushed
    // states concern (ServerEvents::apply); none at first. Thread: owner,
    // before start().
    void setFetcher(LKFetcher* fetcher) { this->fetcher = fetcher; }

  protected:
    // One subscription, from connecting to the end of the stream.
    bool doWork() override;

  private:
    bool logBodies;
    std::string events;
    LKFetcher* fetcher = nullptr;  // not owned
};
