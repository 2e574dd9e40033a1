// UTF-8 checks for what the client sends and the module sends back: JsonCpp's
// writer turns every byte that is not well-formed UTF-8 into U+FFFD.
// Thread: any; no state.
#pragma once

#include <cstddef>
#include <string>

namespace ShellExtUtils {

// True when `text` is well-formed UTF-8: no stray continuation byte, no
// truncated or overlong sequence, no surrogate, nothing above U+10FFFF.
// JsonCpp's writer turns every byte outside this into U+FFFD.
bool isValidUtf8(const std::string& text);
// The length of the well-formed UTF-8 sequence that begins at `p` (before
// `end`), or 0 when there is none: a stray continuation byte, a truncated or
// overlong sequence, a surrogate, a code point above U+10FFFF.
size_t utf8SequenceLength(const unsigned char* p, const unsigned char* end);

}  // namespace ShellExtUtils
