// Text from outside (file names, the client's bytes, log records) made fit
// for the terminal and for JSON output. Thread safety: no shared state.
#pragma once

#include <string>

// `text` with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD; `text` itself when it is UTF-8.
std::string printable(const std::string& text);

// At most `bytes` bytes of `text`, cut at a character, "..." after a cut;
// printable().
std::string shortened(const std::string& text, size_t bytes);
