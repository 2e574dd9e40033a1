// What an ELF file says about itself without being loaded: its class and
// machine, whether it is a shared object, and the libraries it needs. The
// doctor reads a module's and a file manager's this way to tell whether the
// module was built for that file manager's extension API. Thread safety: no
// shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ElfInfo {
    bool is64 = false;
    uint16_t type = 0;                // ET_DYN for a module (and a PIE program)
    uint16_t machine = 0;             // EM_X86_64, ...
    std::vector<std::string> needed;  // DT_NEEDED, in order
};

// Reads the ELF header, the program headers and the dynamic section of
// `path` (little-endian, 32 or 64 bits), at most a few MiB whatever the file
// claims. False with *error set ("not an ELF file", "truncated", ...) when it
// cannot be read as one.
bool readElf(const std::string& path, ElfInfo* out, std::string* error);

// "x86-64", "i386", "AArch64", ... or "machine N".
std::string machineName(uint16_t machine);
