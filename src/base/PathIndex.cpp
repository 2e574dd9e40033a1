#include "PathIndex.h"

namespace ShellExtUtils {

void PathIndex::clear() {
    std::vector<uint32_t>().swap(table_);
    count_ = 0;
    mask_ = 0;
}

}  // namespace ShellExtUtils
