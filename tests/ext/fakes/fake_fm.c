/* A file manager for the doctor's tests: loads the module named by its first
 * argument (none when it is empty), says so with one byte on stdout, and
 * waits to be killed. */
#include <dlfcn.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '\0' && dlopen(argv[1], RTLD_NOW) == 0) return 3;
    if (write(1, "r", 1) != 1) return 4;
    pause();
    return 0;
}
