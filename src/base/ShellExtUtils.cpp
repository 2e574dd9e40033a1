#include "ShellExtUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ShellExtUtils {

AdaptiveMutex::AdaptiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

AdaptiveMutex::~AdaptiveMutex() {
    pthread_mutex_destroy(&mutex_);
}

// Never destroyed, so that it outlives the shared cache, whose release at
// unload unregisters every Space, whatever the order of static destruction.
SpaceRegistry& spaceList = *new SpaceRegistry;
std::mutex spaceListLock;

void SpaceRootIndex::add(const std::string& root, unsigned id) {
    auto [it, inserted] = roots.try_emplace(root);
    it->second.insert(id);
    if (!inserted) return;
    byText.emplace(it->first, &it->second);
    if (lengths.size() <= root.size()) lengths.resize(root.size() + 1, 0);
    ++lengths[root.size()];
}

void SpaceRootIndex::remove(const std::string& root, unsigned id) {
    auto it = roots.find(root);
    if (it == roots.end()) return;
    auto one = it->second.find(id);
    if (one == it->second.end()) return;
    it->second.erase(one);
    if (!it->second.empty()) return;
    byText.erase(it->first);
    --lengths[root.size()];
    roots.erase(it);
    while (!lengths.empty() && lengths.back() == 0) lengths.pop_back();
}

bool SpaceRootIndex::hasRoot(std::string_view root) const {
    return byText.count(root) != 0;
}

bool SpaceRootIndex::find(std::string_view path, unsigned* id, std::string_view* root) const {
    if (byText.empty()) return false;
    bool found = false;
    unsigned best = 0;
    std::string_view bestRoot;
    const size_t longest = std::min(path.size(), lengths.size() - 1);
    // A root of length n contains the path when the path begins with it and
    // has "/" or its end at n. n = 0 only for the empty path.
    auto tryLength = [&](size_t n) {
        if (lengths[n] == 0) return;
        auto hit = byText.find(path.substr(0, n));
        if (hit == byText.end()) return;
        const unsigned lowest = *hit->second->begin();
        if (!found || lowest < best) {
            found = true;
            best = lowest;
            bestRoot = hit->first;
        }
    };
    for (size_t n = 1; n <= longest; ++n) {
        if (n < path.size() && path[n] == '/') tryLength(n);
    }
    if (path.size() < lengths.size()) tryLength(path.size());
    if (!found) return false;
    if (id != nullptr) *id = best;
    if (root != nullptr) *root = bestRoot;
    return true;
}

void SpaceRootIndex::clear() {
    byText.clear();
    roots.clear();
    lengths.clear();
}

void PathText::assign(std::string_view text) {
    if (!text_ || capacity_ < text.size()) {
        text_.reset(new char[text.size() + 1]);
        capacity_ = static_cast<uint32_t>(text.size());
    }
    if (!text.empty()) memcpy(text_.get(), text.data(), text.size());  // an empty view may be null
    text_[text.size()] = '\0';
    length_ = static_cast<uint32_t>(text.size());
}

void PathText::reset() {
    text_.reset();
    length_ = capacity_ = 0;
}

void PathIndex::clear() {
    std::vector<uint32_t>().swap(table_);
    count_ = 0;
    mask_ = 0;
}

NameText& NameText::operator=(NameText&& other) noexcept {
    if (this != &other) {
        reset();
        memcpy(bytes_, other.bytes_, sizeof bytes_);
        memset(other.bytes_, 0, sizeof other.bytes_);
    }
    return *this;
}

void NameText::assign(std::string_view name) {
    reset();
    if (name.size() <= kInline) {
        if (!name.empty()) memcpy(bytes_, name.data(), name.size());  // an empty view may be null
        bytes_[kInline] = static_cast<char>(name.size());
        return;
    }
    char* text = new char[name.size()];
    memcpy(text, name.data(), name.size());
    const auto length = static_cast<uint32_t>(name.size());
    memcpy(bytes_, &text, sizeof text);
    memcpy(bytes_ + sizeof text, &length, sizeof length);
    bytes_[kInline] = static_cast<char>(kOnHeap);
}

void NameText::reset() {
    if (onHeap()) delete[] heapText();
    memset(bytes_, 0, sizeof bytes_);
}

uint32_t FolderTable::acquire(std::string_view folder) {
    // The paths of a table come folder by folder: the last folder first.
    if (last_ < folders_.size() && folders_[last_].uses != 0 && folders_[last_].text == folder) {
        ++folders_[last_].uses;
        return last_;
    }
    const uint32_t hash = PathIndex::hashOf(folder);
    uint32_t number =
        index_.find(hash, [&](uint32_t candidate) { return folders_[candidate].text == folder; });
    if (number == kNone) {
        if (!free_.empty()) {
            number = free_.back();
            free_.pop_back();
        } else {
            number = static_cast<uint32_t>(folders_.size());
            folders_.emplace_back();
        }
        folders_[number].text.assign(folder);
        folders_[number].hash = hash;
        index_.insert(hash, number, [this](uint32_t n) { return folders_[n].hash; });
    }
    ++folders_[number].uses;
    last_ = number;
    return number;
}

void FolderTable::release(uint32_t folder) {
    Folder& f = folders_[folder];
    if (--f.uses != 0) return;
    index_.erase(f.hash, folder, [this](uint32_t n) { return folders_[n].hash; });
    // The text block stays for the next folder to take this number. The
    // last folder of many gives everything back.
    if (index_.size() == 0 && folders_.size() > 1) {
        clear();
        return;
    }
    free_.push_back(folder);
}

void FolderTable::clear() {
    std::vector<Folder>().swap(folders_);
    std::vector<uint32_t>().swap(free_);
    index_.clear();
}

std::pair<std::string_view, std::string_view> splitPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {path.substr(0, 0), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void assignPath(FolderTable& folders, SplitPath* record, std::string_view path) {
    const auto [folder, name] = splitPath(path);
    const uint32_t number = folders.acquire(folder);  // before the release: it may be the same
    if (record->folder != FolderTable::kNone) folders.release(record->folder);
    record->folder = number;
    record->name.assign(name);
}

void releasePath(FolderTable& folders, SplitPath* record) {
    if (record->folder != FolderTable::kNone) folders.release(record->folder);
    record->folder = FolderTable::kNone;
    record->name.reset();
}

bool samePath(const FolderTable& folders, const SplitPath& record, std::string_view path) {
    const std::string_view folder = folders.text(record.folder);
    const std::string_view name = record.name.view();
    return path.size() == folder.size() + name.size() &&
           path.compare(0, folder.size(), folder) == 0 && path.substr(folder.size()) == name;
}

void composePath(const FolderTable& folders, const SplitPath& record, std::string* out) {
    const std::string_view folder = folders.text(record.folder);
    const std::string_view name = record.name.view();
    out->reserve(folder.size() + name.size());
    out->assign(folder);
    out->append(name);
}

int comparePathsAcross(const FolderTable& folders, const SplitPath& a, const SplitPath& b) {
    // Two texts of two pieces each, compared as wholes, piece by piece.
    const std::string_view left[2] = {folders.text(a.folder), a.name.view()};
    const std::string_view right[2] = {folders.text(b.folder), b.name.view()};
    size_t l = 0, r = 0;      // the pieces being compared
    size_t lAt = 0, rAt = 0;  // offsets in them
    for (;;) {
        while (l < 2 && lAt == left[l].size()) ++l, lAt = 0;
        while (r < 2 && rAt == right[r].size()) ++r, rAt = 0;
        if (l == 2 || r == 2) return (l == 2 ? 0 : 1) - (r == 2 ? 0 : 1);
        const size_t n = std::min(left[l].size() - lAt, right[r].size() - rAt);
        const int order = memcmp(left[l].data() + lAt, right[r].data() + rAt, n);
        if (order != 0) return order;
        lAt += n;
        rAt += n;
    }
}

uint32_t OrderedPathSet::find(std::string_view path, uint32_t hash) const {
    return index_.find(hash,
                       [&](uint32_t e) { return samePath(folders_, entries_[e].path, path); });
}

bool OrderedPathSet::contains(std::string_view path) const {
    return find(path, PathIndex::hashOf(path)) != PathIndex::kNone;
}

bool OrderedPathSet::insert(std::string_view path) {
    const uint32_t hash = PathIndex::hashOf(path);
    if (find(path, hash) != PathIndex::kNone) return false;
    const uint32_t e = entries_.allocate();
    assignPath(folders_, &entries_[e].path, path);
    entries_[e].hash = hash;
    index_.insert(hash, e, [this](uint32_t n) { return entries_[n].hash; });
    heap_.push_back(e);
    std::push_heap(heap_.begin(), heap_.end(),
                   [this](uint32_t a, uint32_t b) { return later(a, b); });
    return true;
}

bool OrderedPathSet::takeFirst(std::string* out) {
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(),
                  [this](uint32_t a, uint32_t b) { return later(a, b); });
    const uint32_t e = heap_.back();
    heap_.pop_back();
    Entry& entry = entries_[e];
    composePath(folders_, entry.path, out);
    index_.erase(entry.hash, e, [this](uint32_t n) { return entries_[n].hash; });
    releasePath(folders_, &entry.path);
    entries_.release(e);
    // Emptied after a large folder's load: give its storage back, keeping
    // one page so that one path at a time allocates nothing.
    if (heap_.empty() && entries_.pageCount() > 1) clear();
    return true;
}

void OrderedPathSet::clear() {
    entries_.clear();
    folders_.clear();
    index_.clear();
    std::vector<uint32_t>().swap(heap_);
}

void SpaceRegistry::set(const std::string& name, std::string value) {
    erase(name);
    index.add(value.substr(0, value.size() - 1), 0);  // less the backslash
    entries.emplace(name, std::move(value));
}

void SpaceRegistry::erase(const std::string& name) {
    auto it = entries.find(name);
    if (it == entries.end()) return;
    index.remove(it->second.substr(0, it->second.size() - 1), 0);
    entries.erase(it);
}

const std::string* SpaceRegistry::find(const std::string& name) const {
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
}

void SpaceRegistry::clear() {
    entries.clear();
    index.clear();
}

const char* overlayToString(LKOverlay value) {
    switch (value) {
#define LK_STATE(value, enumerator, logName, emblem, colour) \
    case enumerator:                                         \
        return logName;
#define LK_STATE_GAP(value)
#include "overlay_states.def"
#undef LK_STATE
#undef LK_STATE_GAP
    }
    return "unknown";
}

void addSpace(const std::string& name, std::string path) {
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    std::lock_guard<std::mutex> guard(spaceListLock);
    spaceList.set(name, std::move(path));
}

void removeSpace(const std::string& name) {
    std::lock_guard<std::mutex> guard(spaceListLock);
    spaceList.erase(name);
}

const char* lookupSpace(const char* name) {
    std::lock_guard<std::mutex> guard(spaceListLock);
    const std::string* value = spaceList.find(name ? name : "");
    return value == nullptr ? "" : value->c_str();
}

bool pathInRoot(std::string_view root, std::string_view path) {
    if (root.empty()) return path.empty();
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

bool isInSpace(const char* path) {
    if (path == nullptr) return false;
    std::lock_guard<std::mutex> guard(spaceListLock);
    return spaceList.contains(path);
}

const char* lastNameOfPath(const char* path) {
    const char* p = path + strlen(path);
    while (p > path && *p != '\\') --p;
    return *p == '\\' ? p + 1 : path;
}

void removeLastNameOfPath(char* path) {
    char* p = path + strlen(path);
    while (p > path && *p != '\\') --p;
    if (*p == '\\') p[1] = '\0';
}

static bool passesUnencoded(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return c != '\0' && strchr("!'()*-./_~", c) != nullptr;
}

void setUrlEncodedPath(const char* path, std::string* out) {
    static const char kHex[] = "0123456789ABCDEF";
    out->clear();
    const char* runStart = path;
    const char* p = path;
    for (; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (passesUnencoded(c)) continue;
        out->append(runStart, p - runStart);
        const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
        out->append(escaped, 3);
        runStart = p + 1;
    }
    out->append(runStart, p - runStart);
}

size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p;
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t code;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;  // a continuation byte or 0xF8-0xFF
    }
    if (static_cast<size_t>(end - p) < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF) return 0;
    if (code >= 0xD800 && code <= 0xDFFF) return 0;
    return length;
}

bool isValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const size_t length = utf8SequenceLength(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

const char* getMainMenuTitle() {
    return "larkspire";
}

const Json::Value* jsonMember(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + strlen(key));
}

std::string jsonText(const Json::Value& object, const char* key) {
    const Json::Value* member = jsonMember(object, key);
    if (member == nullptr || member->isNull() || member->isArray() || member->isObject()) return "";
    return member->asString();
}

bool jsonBool(const Json::Value& object, const char* key) {
    const Json::Value* member = jsonMember(object, key);
    if (member == nullptr) return false;
    if (member->isBool()) return member->asBool();
    if (member->isNumeric()) return member->asDouble() != 0.0;
    return false;
}

bool jsonUInt(const Json::Value& value, unsigned* out) {
    if (value.isBool() || !value.isUInt()) return false;
    *out = value.asUInt();
    return true;
}

}  // namespace ShellExtUtils
