/* Modules that a file manager cannot use, each for one of the doctor's
 * verdicts: with LK_FAKE_ENTRY_POINTS it has Nautilus's three entry points,
 * with LK_FAKE_USES_GONE it needs a library that is not installed. */
#define LK_EXPORT __attribute__((visibility("default")))

#ifdef LK_FAKE_ENTRY_POINTS
LK_EXPORT void nautilus_module_initialize(void* module) {
    (void)module;
}
LK_EXPORT void nautilus_module_list_types(const void** types, int* count) {
    *types = 0;
    *count = 0;
}
LK_EXPORT void nautilus_module_shutdown(void) {}
#endif

#ifdef LK_FAKE_USES_GONE
int lk_fake_gone(void);
LK_EXPORT int lk_fake_use(void) {
    return lk_fake_gone();
}
#endif
