#include "ServerEvents.h"

#include <json/writer.h>

#include <string>

#include "JsonRead.h"
#include "LKFetcher.h"
#include "ShellExtLog.h"
#include "SpaceTables.h"
#include "linuxUtils.h"

namespace ServerEvents {
namespace {

// A malformed event is logged with at most this much of its text.
constexpr size_t kLoggedPayloadBytes = 300;

// The payload as compact text for a log line, cut to a sensible length.
std::string describe(const Json::Value& payload) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, payload);
    if (text.size() > kLoggedPayloadBytes) text = text.substr(0, kLoggedPayloadBytes) + "...";
    return text;
}

void logMalformed(const char* why, const Json::Value& payload) {
    ShellExtLog::logit(false, LOG_ERROR, "Malformed server event (%s): %s", why,
                       describe(payload).c_str());
}

void overlayUpdate(SpaceTables& tables, LKFetcher* fetcher, Event& event) {
    ShellExtLog::logit(false, LOG_DEBUG, "processServerEvent: %s,  %s", event.path.c_str(),
                       ShellExtUtils::overlayToString(event.overlay));
    if (fetcher != nullptr) fetcher->forgetRetry(event.path);
    tables.setOverlay(event.path, event.overlay);  // told to the tables' listener when it changed
}

void fileSystemMount(SpaceTables& tables, const Event& event) {
    if (event.kind == Event::Kind::Mounted) {
        ShellExtLog::logit(false, LOG_DEBUG, "VirtualFileSystemMounted: mountPath = %s",
                           event.path.c_str());
        const std::string oldBase = NativeUtils::VFSMountPoint(event.path.c_str());
        tables.resetSpaceBasePath(oldBase.c_str(), event.path.c_str());
        NativeUtils::setVFSMounted(true);
    } else {
        ShellExtLog::logit(false, LOG_DEBUG, "VirtualFileSystemUnmounted: mountPath = %s",
                           event.path.c_str());
        NativeUtils::setVFSMounted(false);
    }
}

// SpaceAdded and SpaceRenamed.
void spaceRoot(SpaceTables& tables, LKFetcher* fetcher, Event& event) {
    const bool exists = file_exists(event.path);
    ShellExtLog::logit(false, LOG_DEBUG, "ServerEvent %s :: space_id: %d path: %s %s",
                       event.name.c_str(), static_cast<int>(event.spaceId), event.path.c_str(),
                       exists ? "" : "(Not in file system)");
    if (event.kind == Event::Kind::SpaceRenamed) tables.leaveSpace(event.spaceId);
    if (tables.addSpace(event.path, event.spaceId) && fetcher != nullptr) {
        fetcher->setReqest(event.path);
    }
}

// The members of the events that name a Space by its "spaceId" (the id read).
void readSpaceEvent(const Json::Value& payload, Event* event) {
    event->hasSpaceId = true;
    if (event->name == "SpaceAdded" || event->name == "SpaceRenamed") {
        if (!ShellExtUtils::jsonOptionalString(payload, "path", &event->path)) {
            event->why = "\"path\" is not a string";
        } else {
            event->kind =
                event->name == "SpaceAdded" ? Event::Kind::SpaceAdded : Event::Kind::SpaceRenamed;
        }
        return;
    }
    event->kind = event->name == "SpaceDeleted" ? Event::Kind::SpaceDeleted : Event::Kind::Unknown;
}

}  // namespace

Event read(const Json::Value& payload) {
    Event event;
    const Json::Value* name = ShellExtUtils::jsonMember(payload, "event");
    if (!payload.isObject()) {
        event.why = "not an object";
    } else if (name == nullptr || !name->isString()) {
        event.why = "\"event\" is missing or not a string";
    } else if ((event.name = name->asString()) == "OverlayUpdate") {
        unsigned overlay = 0;
        if (!ShellExtUtils::jsonOptionalUInt(payload, "overlay", &overlay)) {
            event.why = "\"overlay\" is not an unsigned 32-bit integer";
        } else if (!ShellExtUtils::jsonOptionalString(payload, "path", &event.path)) {
            event.why = "\"path\" is not a string";
        } else {
            event.overlay = static_cast<LKOverlay>(overlay);
            event.kind = Event::Kind::OverlayUpdate;
        }
    } else if (event.name == "VirtualFileSystemMounted" ||
               event.name == "VirtualFileSystemUnmounted") {
        if (!ShellExtUtils::jsonOptionalString(payload, "mountPath", &event.path)) {
            event.why = "\"mountPath\" is not a string";
        } else {
            event.kind = event.name == "VirtualFileSystemMounted" ? Event::Kind::Mounted
                                                                  : Event::Kind::Unmounted;
        }
    } else if (const Json::Value* spaceId = ShellExtUtils::jsonMember(payload, "spaceId");
               spaceId == nullptr) {
        event.kind = Event::Kind::Unknown;
    } else if (!ShellExtUtils::jsonUInt(*spaceId, &event.spaceId)) {
        event.why = "\"spaceId\" is not an unsigned 32-bit integer";
    } else {
        readSpaceEvent(payload, &event);
    }
    return event;
}

void apply(SpaceTables& tables, LKFetcher* fetcher, Json::Value& payload) {
    Event event = read(payload);
    const int id = static_cast<int>(event.spaceId);
    switch (event.kind) {
        case Event::Kind::Malformed:
            logMalformed(event.why.c_str(), payload);
            break;
        case Event::Kind::Unknown:
            if (event.hasSpaceId) {
                ShellExtLog::logit(false, LOG_ERROR, "Unknown server event: '%s', spaceId: '%d'",
                                   event.name.c_str(), id);
            } else {
                ShellExtLog::logit(false, LOG_ERROR, "Unknown server event : '%s'",
                                   event.name.c_str());
            }
            break;
        case Event::Kind::OverlayUpdate:
            overlayUpdate(tables, fetcher, event);
            break;
        case Event::Kind::Mounted:
        case Event::Kind::Unmounted:
            fileSystemMount(tables, event);
            break;
        case Event::Kind::SpaceAdded:
        case Event::Kind::SpaceRenamed:
            spaceRoot(tables, fetcher, event);
            break;
        case Event::Kind::SpaceDeleted:
            ShellExtLog::logit(false, LOG_DEBUG, "ServerEvent %s :: space_id: %d",
                               event.name.c_str(), id);
            tables.leaveSpace(event.spaceId);
            break;
    }
}

}  // namespace ServerEvents
