#include "ElfFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Bounds on what is read, whatever the headers claim: a dynamic section and
// its string table are a few KiB in any real module.
constexpr uint64_t kMaxProgramHeaders = 256;
constexpr uint64_t kMaxDynamicBytes = 1u << 20;
constexpr uint64_t kMaxStringTableBytes = 4u << 20;

class File {
  public:
    explicit File(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }
    // Exactly `size` bytes at `offset`, or false.
    bool read(uint64_t offset, void* into, uint64_t size) const {
        auto* at = static_cast<char*>(into);
        while (size > 0) {
            const ssize_t n = pread(fd_, at, size, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            offset += static_cast<uint64_t>(n);
            size -= static_cast<uint64_t>(n);
        }
        return true;
    }

  private:
    int fd_;
};

template <typename Ehdr, typename Phdr, typename Dyn>
bool readDynamic(const File& file, ElfInfo* out, std::string* error) {
    Ehdr header;
    if (!file.read(0, &header, sizeof header)) {
        *error = "truncated ELF header";
        return false;
    }
    out->type = header.e_type;
    out->machine = header.e_machine;
    if (header.e_phnum > kMaxProgramHeaders || header.e_phentsize != sizeof(Phdr)) {
        *error = "unusual program headers";
        return false;
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!file.read(header.e_phoff, segments.data(), sizeof(Phdr) * segments.size())) {
        *error = "truncated program headers";
        return false;
    }
    const Phdr* dynamic = nullptr;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_DYNAMIC) dynamic = &segment;
    }
    if (dynamic == nullptr) return true;  // linked statically: needs nothing
    if (dynamic->p_filesz > kMaxDynamicBytes) {
        *error = "dynamic section too large";
        return false;
    }
    std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
    if (!file.read(dynamic->p_offset, entries.data(), sizeof(Dyn) * entries.size())) {
        *error = "truncated dynamic section";
        return false;
    }
    uint64_t stringAddress = 0;
    uint64_t stringSize = 0;
    std::vector<uint64_t> neededOffsets;
    for (const Dyn& entry : entries) {
        if (entry.d_tag == DT_NULL) break;
        if (entry.d_tag == DT_STRTAB) stringAddress = entry.d_un.d_ptr;
        if (entry.d_tag == DT_STRSZ) stringSize = entry.d_un.d_val;
        if (entry.d_tag == DT_NEEDED) neededOffsets.push_back(entry.d_un.d_val);
    }
    if (neededOffsets.empty()) return true;
    if (stringSize == 0 || stringSize > kMaxStringTableBytes) {
        *error = "no usable string table";
        return false;
    }
    // The string table is named by its address once loaded: find the file
    // offset through the loadable segment that holds it.
    uint64_t stringOffset = UINT64_MAX;
    for (const Phdr& segment : segments) {
        if (segment.p_type == PT_LOAD && stringAddress >= segment.p_vaddr &&
            stringAddress + stringSize <= segment.p_vaddr + segment.p_filesz) {
            stringOffset = segment.p_offset + (stringAddress - segment.p_vaddr);
        }
    }
    if (stringOffset == UINT64_MAX) {
        *error = "string table outside the loaded segments";
        return false;
    }
    std::string strings(stringSize, '\0');
    if (!file.read(stringOffset, strings.data(), stringSize)) {
        *error = "truncated string table";
        return false;
    }
    for (uint64_t offset : neededOffsets) {
        if (offset >= stringSize) {
            *error = "a needed library's name lies outside the string table";
            return false;
        }
        out->needed.emplace_back(strings.c_str() + offset);
    }
    return true;
}

}  // namespace

bool readElf(const std::string& path, ElfInfo* out, std::string* error) {
    *out = ElfInfo();
    File file(path);
    if (file.fd() < 0) {
        *error = strerror(errno);
        return false;
    }
    unsigned char ident[EI_NIDENT];
    if (!file.read(0, ident, sizeof ident) || memcmp(ident, ELFMAG, SELFMAG) != 0) {
        *error = "not an ELF file";
        return false;
    }
    if (ident[EI_DATA] != ELFDATA2LSB) {
        *error = "a big-endian ELF file";
        return false;
    }
    if (ident[EI_CLASS] == ELFCLASS64) {
        out->is64 = true;
        return readDynamic<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(file, out, error);
    }
    if (ident[EI_CLASS] == ELFCLASS32) {
        return readDynamic<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(file, out, error);
    }
    *error = "unknown ELF class";
    return false;
}

std::string machineName(uint16_t machine) {
    switch (machine) {
        case EM_X86_64:
            return "x86-64";
        case EM_386:
            return "i386";
        case EM_AARCH64:
            return "AArch64";
        case EM_ARM:
            return "ARM";
        case EM_RISCV:
            return "RISC-V";
        case EM_PPC64:
            return "PowerPC 64";
        case EM_S390:
            return "S/390";
        default:
            return "machine " + std::to_string(machine);
    }
}
