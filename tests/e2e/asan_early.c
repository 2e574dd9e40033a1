// Preloaded with the AddressSanitizer run-time into a file manager that was
// not built with it (the soak of a module built with ASan). The run-time then
// starts at the first allocation, and the first comes from a library's
// constructor (libgpg-error's bindtextdomain) while it holds glibc's gettext
// lock; the run-time looks up swift_demangle, and the error text of a failed
// lookup is translated under that same lock, which leaves it broken: the file
// manager hangs in its own bindtextdomain. Found here, the lookup does not
// fail. The run-time calls it only for Swift names, which it never meets.
#include <stddef.h>

__attribute__((visibility("default"))) char* swift_demangle(const char* mangled, size_t length,
                                                            char* out, size_t* outLength,
                                                            unsigned flags) {
    (void)mangled;
    (void)length;
    (void)out;
    (void)outLength;
    (void)flags;
    return NULL;
}
