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

void overlayUpdate(SpaceTables& tables, LKFetcher* fetcher, const Json::Value& payload) {
    unsigned overlay = 0;
    if (!ShellExtUtils::jsonOptionalUInt(payload, "overlay", &overlay)) {
        logMalformed("\"overlay\" is not an unsigned 32-bit integer", payload);
        return;
    }
    const auto state = static_cast<LKOverlay>(overlay);
    std::string path;
    if (!ShellExtUtils::jsonOptionalString(payload, "path", &path)) {
        logMalformed("\"path\" is not a string", payload);
        return;
    }
    ShellExtLog::logit(false, LOG_DEBUG, "processServerEvent: %s,  %s", path.c_str(),
                       ShellExtUtils::overlayToString(state));
    if (fetcher != nullptr) fetcher->forgetRetry(path);
    if (tables.setOverlay(path, state)) NativeUtils::updateOverlayForPath(path.c_str(), state);
}

void fileSystemMount(SpaceTables& tables, const std::string& name, const Json::Value& payload) {
    std::string mountPath;
    if (!ShellExtUtils::jsonOptionalString(payload, "mountPath", &mountPath)) {
        logMalformed("\"mountPath\" is not a string", payload);
        return;
    }
    if (name == "VirtualFileSystemMounted") {
        ShellExtLog::logit(false, LOG_DEBUG, "VirtualFileSystemMounted: mountPath = %s",
                           mountPath.c_str());
        const std::string oldBase = NativeUtils::VFSMountPoint(mountPath.c_str());
        tables.resetSpaceBasePath(oldBase.c_str(), mountPath.c_str());
        NativeUtils::setVFSMounted(true);
    } else {
        ShellExtLog::logit(false, LOG_DEBUG, "VirtualFileSystemUnmounted: mountPath = %s",
                           mountPath.c_str());
        NativeUtils::setVFSMounted(false);
    }
}

// The events that name a Space by its "spaceId".
void spaceEvent(SpaceTables& tables, LKFetcher* fetcher, const std::string& name,
                const Json::Value& payload) {
    const Json::Value* spaceId = ShellExtUtils::jsonMember(payload, "spaceId");
    if (spaceId == nullptr) {
        ShellExtLog::logit(false, LOG_ERROR, "Unknown server event : '%s'", name.c_str());
        return;
    }
    unsigned id = 0;
    if (!ShellExtUtils::jsonUInt(*spaceId, &id)) {
        logMalformed("\"spaceId\" is not an unsigned 32-bit integer", payload);
        return;
    }
    if (name == "SpaceAdded" || name == "SpaceRenamed") {
        std::string path;
        if (!ShellExtUtils::jsonOptionalString(payload, "path", &path)) {
            logMalformed("\"path\" is not a string", payload);
            return;
        }
        const bool exists = file_exists(path);
        ShellExtLog::logit(false, LOG_DEBUG, "ServerEvent %s :: space_id: %d path: %s %s",
                           name.c_str(), static_cast<int>(id), path.c_str(),
                           exists ? "" : "(Not in file system)");
        if (name == "SpaceRenamed") tables.leaveSpace(id);
        if (tables.addSpace(path, id) && fetcher != nullptr) fetcher->setReqest(path);
        return;
    }
    if (name == "SpaceDeleted") {
        ShellExtLog::logit(false, LOG_DEBUG, "ServerEvent %s :: space_id: %d", name.c_str(),
                           static_cast<int>(id));
        tables.leaveSpace(id);
        return;
    }
    ShellExtLog::logit(false, LOG_ERROR, "Unknown server event: '%s', spaceId: '%d'", name.c_str(),
                       static_cast<int>(id));
}

}  // namespace

void apply(SpaceTables& tables, LKFetcher* fetcher, Json::Value& payload) {
    if (!payload.isObject()) {
        logMalformed("not an object", payload);
        return;
    }
    const Json::Value* event = ShellExtUtils::jsonMember(payload, "event");
    if (event == nullptr || !event->isString()) {
        logMalformed("\"event\" is missing or not a string", payload);
        return;
    }
    const std::string name = event->asString();
    if (name == "OverlayUpdate") {
        overlayUpdate(tables, fetcher, payload);
    } else if (name == "VirtualFileSystemMounted" || name == "VirtualFileSystemUnmounted") {
        fileSystemMount(tables, name, payload);
    } else {
        spaceEvent(tables, fetcher, name, payload);
    }
}

}  // namespace ServerEvents
