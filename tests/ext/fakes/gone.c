/* A library a fake module links and that is not there when it is loaded;
 * and, built with another name, an old version of the extension library. */
__attribute__((visibility("default"))) int lk_fake_gone(void) {
    return 0;
}
