#include "PathText.h"

namespace ShellExtUtils {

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

}  // namespace ShellExtUtils
