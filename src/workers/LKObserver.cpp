#include "LKObserver.h"

#include "ServerEvents.h"
#include "SpaceTables.h"

LKObserver::LKObserver(SpaceTables* cache, const char* pipePath, bool overlayEvents, bool logBodies,
                       unsigned resubscribeMs)
    : LKDaemon("LKObserver", cache, pipePath),
      logBodies(overlayEvents && logBodies),
      events(overlayEvents ? "overlay" : "menu") {
    waitTime = resubscribeMs;
}

bool LKObserver::doWork() {
    if (!stopRequested.load()) {
        if (!con.connected()) reconnect();
        if (con.connected()) {
            std::string target = "/sse?events=" + events;
            con.sendRequest(target, false, "GET", false);
            bool ok = checkHttpStatus();
            cache->offline.store(false);
            while (ok && !stopRequested.load()) {
                Json::Value event = con.readBody(logBodies);
                ok = checkHttpStatus();
                if (ok) ServerEvents::apply(*cache, fetcher, event);
            }
        }
    }
    if (con.connected()) con.http_close();
    cache->setOffline();
    return true;
}
