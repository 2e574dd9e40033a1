#include "Printable.h"

#include "Utf8.h"

std::string printable(const std::string& text) {
    if (ShellExtUtils::isValidUtf8(text)) return text;
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const size_t length = ShellExtUtils::utf8SequenceLength(p, end);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
        }
    }
    return out;
}

std::string shortened(const std::string& text, size_t bytes) {
    std::string out = printable(text);
    if (out.size() <= bytes) return out;
    size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    return out.substr(0, cut) + "...";
}
