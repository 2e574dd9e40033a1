#include "HostRedraws.h"

#include "ShellExtLog.h"
#include "linuxUtils.h"

bool HostRedraws::deliver(const std::string& path, RedrawHandOff::Told told, gint64 now) {
    const ShellExtHostCalls* host = *host_;
    if (host != nullptr && host->redrawPath != nullptr) {
        const bool known = told != RedrawHandOff::kLookUp;
        host->redrawPath(path.c_str(), known,
                         known ? RedrawHandOff::stateOf(told) : LK_OVERLAY_NONE);
        return true;
    }
    if (RedrawHandOff::isBlank(told)) {
        // The file shows no emblem of the module's: the emblem is added as
        // it is. An invalidation would cost the host its info providers'
        // round for the file and a second change of it. A state without an
        // emblem changes nothing on screen.
        const char* name = NativeUtils::overlayIconName(RedrawHandOff::stateOf(told));
        if (name == nullptr) return false;
        GObject* file = lookUp(path.c_str());
        if (file == nullptr) return false;
        host->addEmblem(file, name);
        g_object_unref(file);
        return true;
    }
    GObject* file = lookUp(path.c_str());
    if (file == nullptr) return false;
    // Counted and kept before the call: a host may answer from inside it.
    handOff_->expectAnswer();
    const bool keep = told != RedrawHandOff::kLookUp;
    if (keep) {
        answers_.add(file, RedrawHandOff::stateOf(told), now);
        if (sweepSource_ == 0) {
            sweepSource_ =
                g_timeout_add(static_cast<guint>(AnswerStates::kKeepUs / 1000) + 5, sweep, this);
        }
    }
    host->invalidate(file);
    if (!keep) g_object_unref(file);
    return true;
}

void HostRedraws::clear() {
    answers_.clear();
    if (sweepSource_ != 0) {
        g_source_remove(sweepSource_);
        sweepSource_ = 0;
    }
}

// Drops the kept states once they are too old to be used, so that their file
// objects are not held after the redraws have ended.
gboolean HostRedraws::sweep(gpointer self) {
    auto* redraws = static_cast<HostRedraws*>(self);
    redraws->answers_.sweep(g_get_monotonic_time());
    if (!redraws->answers_.empty()) return G_SOURCE_CONTINUE;
    redraws->sweepSource_ = 0;
    return G_SOURCE_REMOVE;
}

GObject* HostRedraws::lookUp(const char* path) const {
    const ShellExtHostCalls* host = *host_;
    if (host == nullptr) return nullptr;
    GFile* location = g_file_new_for_path(path);
    if (location == nullptr) {
        ShellExtLog::logit(false, LOG_DEBUG, "g_file_new_for_path(%s) failed\n", path);
        return nullptr;
    }
    GObject* file = host->lookup(location);
    if (file == nullptr) {
        ShellExtLog::logit(false, LOG_DEBUG, "nautilus_file_info_lookup(%s) failed\n", path);
    }
    g_object_unref(location);
    return file;
}
