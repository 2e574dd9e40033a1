// ShellExtUtils::setUrlEncodedPath on any path (the bytes before the first
// NUL): the output holds only the bytes that pass unencoded and well-formed
// %XX escapes in upper-case hex, every byte that may pass does, and decoding
// gives the path back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ShellExtUtils.h"

namespace {

bool passes(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && strchr("!'()*-./_~", c) != nullptr);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what the encoder writes
}

[[noreturn]] void fail(const char* what, const std::string& path, const std::string& out) {
    fprintf(stderr, "url_encode_fuzzer: %s\n  path: %zu bytes\n  out:  %s\n", what, path.size(),
            out.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path(reinterpret_cast<const char*>(data),
                           strnlen(reinterpret_cast<const char*>(data), size));
    std::string out = "left over from before";
    ShellExtUtils::setUrlEncodedPath(path.c_str(), &out);

    std::string decoded;
    size_t escapes = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c != '%') {
            if (!passes(c)) fail("a byte that must be escaped was not", path, out);
            decoded.push_back(static_cast<char>(c));
            continue;
        }
        if (i + 2 >= out.size()) fail("a cut escape", path, out);
        const int high = hexValue(out[i + 1]);
        const int low = hexValue(out[i + 2]);
        if (high < 0 || low < 0) fail("an escape that is not upper-case hex", path, out);
        const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
        if (passes(byte)) fail("a byte that may pass was escaped", path, out);
        decoded.push_back(static_cast<char>(byte));
        ++escapes;
        i += 2;
    }
    if (decoded != path) fail("decoding does not give the path back", path, out);
    if (out.size() != path.size() + 2 * escapes) fail("the output has the wrong length", path, out);
    return 0;
}
