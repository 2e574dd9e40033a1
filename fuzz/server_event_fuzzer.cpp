// The payloads of the client's event stream, applied by
// ShellExtCache::processServerEvent to a cache that knows two nested Spaces
// and a cached state in each. The input is JSON text; an array is applied as
// a whole and then element by element, so that sequences of events (a Space
// added, a state pushed, the Space deleted) meet one another.
#include <json/reader.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "JsonRead.h"
#include "ShellExtCache.h"
#include "ShellExtUtils.h"
#include "reply_server.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "server_event_fuzzer: %s\n", what);
        abort();
    }
}

bool parse(const uint8_t* data, size_t size, Json::Value* out) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const char* text = reinterpret_cast<const char*>(data);
    try {
        return reader->parse(text, text + size, out, &errors);
    } catch (const std::exception&) {  // nesting beyond the reader's limit
        return false;
    }
}

const Json::Value* member(const Json::Value& payload, const char* key) {
    return ShellExtUtils::jsonMember(payload, key);
}

bool eventIs(const Json::Value& payload, const char* name) {
    const Json::Value* event = member(payload, "event");
    return event != nullptr && event->isString() && event->asString() == name;
}

bool spaceIdOf(const Json::Value& payload, unsigned* id) {
    const Json::Value* value = member(payload, "spaceId");
    return value != nullptr && ShellExtUtils::jsonUInt(*value, id);
}

// Applies one payload and checks the effects that a well-formed event has.
void apply(ShellExtCache& cache, Json::Value& payload) {
    Json::Value copy = payload;
    unsigned id = 0;
    bool known = false;
    std::string oldRoot;
    const bool hasId = spaceIdOf(payload, &id);
    if (hasId) oldRoot = cache.findSpace(id, &known);

    cache.processServerEvent(payload);
    check(payload == copy, "the payload was changed");

    std::string path;
    if (eventIs(payload, "OverlayUpdate") &&
        ShellExtUtils::jsonOptionalString(payload, "path", &path)) {
        const Json::Value* value = member(payload, "overlay");
        unsigned overlay = 0;
        if (value == nullptr || value->isNull() || ShellExtUtils::jsonUInt(*value, &overlay)) {
            bool found = false;
            const LKOverlay stored = cache.getOverlay(path, &found);
            check(found && static_cast<unsigned>(stored) == overlay,
                  "an OverlayUpdate did not store its state");
        }
    } else if (hasId && (eventIs(payload, "SpaceAdded") || eventIs(payload, "SpaceRenamed")) &&
               ShellExtUtils::jsonOptionalString(payload, "path", &path)) {
        bool found = false;
        const std::string root = cache.findSpace(id, &found);
        check(found, "a Space event left its Space unknown");
        if (!known || eventIs(payload, "SpaceRenamed")) {
            check(root == path, "a new or renamed Space does not have the new root");
        } else {
            check(root == oldRoot, "a second SpaceAdded replaced the root");
        }
    } else if (hasId && eventIs(payload, "SpaceDeleted")) {
        bool found = true;
        cache.findSpace(id, &found);
        check(!found, "SpaceDeleted left its Space");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lkfuzz::usePrivateHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Json::Value input;
    if (!parse(data, size, &input)) return 0;

    {
        ShellExtCache cache;  // no workers: the events alone
        std::string outer = "/fz/a";
        std::string inner = "/fz/a/b";
        cache.addSpace(outer, 1);
        cache.addSpace(inner, 2);
        std::string outerFile = "/fz/a/x.txt";
        std::string innerFile = "/fz/a/b/y.txt";
        cache.setOverlay(outerFile, LK_OVERLAY_GREEN_CHECK);
        cache.setOverlay(innerFile, LK_OVERLAY_LOCKED);
        cache.offline.store(false);

        try {
            apply(cache, input);
            if (input.isArray()) {
                for (Json::Value& element : input) apply(cache, element);
            }
        } catch (...) {
            check(false, "an exception left processServerEvent");
        }

        // Losing the stream forgets every Space: the registry the emblem
        // provider consults must be empty again.
        cache.setOffline();
        check(cache.overlayCount() == 0, "states left after going offline");
        std::lock_guard<std::mutex> guard(ShellExtUtils::spaceListLock);
        check(ShellExtUtils::spaceList.empty(), "Spaces left in the registry after going offline");
    }
    return 0;
}
