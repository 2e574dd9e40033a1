#include "AnswerStates.h"

#include <utility>

void AnswerStates::add(GObject* file, LKOverlay state, gint64 now) {
    if (!current_.entries.empty() &&
        (current_.entries.size() >= kAnswersPerGeneration || now - current_.start >= kKeepUs)) {
        std::swap(current_, previous_);
        current_.clear();
    }
    if (current_.entries.empty()) {
        current_.entries.reserve(kAnswersPerGeneration);
        current_.index.assign(2 * kIndexSlots, 0);
        current_.start = now;
    }
    const size_t at = current_.place(file);
    if (current_.index[at] != 0) {
        Entry& entry = current_.entries[current_.index[at] - 1];
        g_object_unref(file);  // the entry holds a reference already
        entry.state = state;
        entry.taken = false;
        return;
    }
    current_.entries.push_back(Entry{file, state, false});
    current_.index[at] = static_cast<uint16_t>(current_.entries.size());
}

bool AnswerStates::take(GObject* file, gint64 now, LKOverlay* state) {
    if (empty()) return false;
    sweep(now);
    for (Generation* generation : {&current_, &previous_}) {
        if (generation->entries.empty()) continue;
        const uint16_t number = generation->index[generation->place(file)];
        if (number == 0) continue;
        Entry& entry = generation->entries[number - 1];
        if (entry.taken) return false;
        entry.taken = true;
        *state = entry.state;
        return true;
    }
    return false;
}

void AnswerStates::sweep(gint64 now) {
    for (Generation* generation : {&current_, &previous_}) {
        if (!generation->entries.empty() && now - generation->start >= kKeepUs) {
            generation->clear();
        }
    }
}

void AnswerStates::clear() {
    current_.clear();
    previous_.clear();
}

size_t AnswerStates::Generation::place(const GObject* file) const {
    const size_t mask = index.size() - 1;
    const uint64_t address = reinterpret_cast<uintptr_t>(file);
    size_t at = static_cast<size_t>((address * 0x9E3779B97F4A7C15ull) >> 40) & mask;
    while (index[at] != 0 && entries[index[at] - 1].file != file) at = (at + 1) & mask;
    return at;
}

void AnswerStates::Generation::clear() {
    for (const Entry& entry : entries) g_object_unref(entry.file);
    std::vector<Entry>().swap(entries);
    std::vector<uint16_t>().swap(index);
    start = 0;
}
