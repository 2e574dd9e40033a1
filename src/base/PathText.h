// Compact texts for the tables that hold many paths: a whole path in a block
// of exactly its size, and a file's name in 16 bytes. Not thread-safe: each
// text is guarded by its table's lock.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace ShellExtUtils {

// A path's text in one block of exactly its size (NUL-terminated), for the
// tables that hold many paths: 16 bytes beside the block, where a std::string
// takes 32 and a block of its own beyond 15 bytes. assign() reuses the block
// when the new text fits. Not thread-safe: its owner's lock guards it.
class PathText {
  public:
    PathText() = default;
    PathText(PathText&& other) noexcept { *this = std::move(other); }
    PathText& operator=(PathText&& other) noexcept {
        text_ = std::move(other.text_);
        length_ = other.length_;
        capacity_ = other.capacity_;
        other.length_ = other.capacity_ = 0;
        return *this;
    }

    void assign(std::string_view text);
    // Frees the block.
    void reset();
    std::string_view view() const { return {text_ ? text_.get() : "", length_}; }
    // NUL-terminated; "" when empty.
    const char* c_str() const { return text_ ? text_.get() : ""; }
    bool operator==(std::string_view other) const { return view() == other; }

  private:
    std::unique_ptr<char[]> text_;
    uint32_t length_ = 0;
    uint32_t capacity_ = 0;  // bytes of text_ less its NUL
};

// A file's name in 16 bytes: up to kInline bytes in place, a longer one in a
// block of exactly its size (not NUL-terminated). Most names of a folder fit
// in place, so a table that keeps paths as folder and name allocates nothing
// per path for them. Not thread-safe: its owner's lock guards it.
class NameText {
  public:
    static constexpr size_t kInline = 15;

    NameText() = default;
    ~NameText() { reset(); }
    NameText(NameText&& other) noexcept { *this = std::move(other); }
    NameText& operator=(NameText&& other) noexcept;
    NameText(const NameText&) = delete;
    NameText& operator=(const NameText&) = delete;

    void assign(std::string_view name);
    // Frees a block, leaving the empty name.
    void reset();
    std::string_view view() const {
        if (!onHeap()) return {bytes_, static_cast<unsigned char>(bytes_[kInline])};
        uint32_t length;
        memcpy(&length, bytes_ + sizeof(char*), sizeof length);
        return {heapText(), length};
    }
    bool operator==(std::string_view other) const { return view() == other; }

  private:
    static constexpr unsigned char kOnHeap = 0xFF;
    bool onHeap() const { return static_cast<unsigned char>(bytes_[kInline]) == kOnHeap; }
    char* heapText() const {
        char* text;
        memcpy(&text, bytes_, sizeof text);
        return text;
    }

    // In place: the text, then its length in bytes_[kInline]. On the heap:
    // the block's address, then its length (32 bits), and kOnHeap last.
    char bytes_[kInline + 1] = {};
};

}  // namespace ShellExtUtils
