// What the module answers the file manager, recorded for the soak: preloaded
// into the file manager (LD_PRELOAD), it wraps the host's call of an info
// provider and the emblem and invalidation calls the module makes, and keeps,
// per file, the emblems of the last answer (or of the emblem the module added
// to it outside one) and whether the module asked for a redraw since. Every half second a thread writes the table to the file that
// LK_ANSWERS_FILE names (through a temporary file and a rename), one line per
// file: "URI\tEMBLEMS\tANSWER\tINVALIDATED", EMBLEMS joined by "," or "-",
// ANSWER and INVALIDATED the numbers (in one count of calls) of the last answer
// and of the last invalidation, 0 for none. The file manager's calls come on
// its main thread; a mutex guards the table against the writer thread.
// Names of all three file managers are defined; each host calls its own.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*UpdateFn)(void* provider, void* file, void* closure, void** handle);
typedef void (*EmblemFn)(void* file, const char* emblem);
typedef void (*InvalidateFn)(void* file);
typedef char* (*UriFn)(void* file);

enum { kSlots = 1 << 18, kMaxEmblems = 256 };

struct Entry {
    char* uri;
    char emblems[kMaxEmblems];
    uint64_t answered;
    uint64_t invalidated;
};

static struct Entry* table;
static size_t used;
static uint64_t counter;
static int changed;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;

// The call in progress on the main thread: its file and its emblems so far.
static __thread void* currentFile;
static __thread char currentEmblems[kMaxEmblems];

static uint64_t hashOf(const char* text) {
    uint64_t h = 1469598103934665603ull;
    for (; *text; ++text) h = (h ^ (unsigned char)*text) * 1099511628211ull;
    return h;
}

// The entry of `uri`, made when absent; NULL when the table is full. Caller
// holds `lock`.
static struct Entry* entryOf(const char* uri) {
    size_t slot = hashOf(uri) & (kSlots - 1);
    for (;;) {
        struct Entry* e = &table[slot];
        if (e->uri == NULL) {
            if (used * 2 >= kSlots) return NULL;
            e->uri = strdup(uri);
            strcpy(e->emblems, "-");
            ++used;
            return e;
        }
        if (strcmp(e->uri, uri) == 0) return e;
        slot = (slot + 1) & (kSlots - 1);
    }
}

static void writeTable(const char* target) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.tmp", target);
    FILE* out = fopen(temporary, "w");
    if (out == NULL) return;
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < kSlots; ++i) {
        const struct Entry* e = &table[i];
        if (e->uri == NULL) continue;
        fprintf(out, "%s\t%s\t%llu\t%llu\n", e->uri, e->emblems, (unsigned long long)e->answered,
                (unsigned long long)e->invalidated);
    }
    fprintf(out, "#calls\t%llu\n", (unsigned long long)counter);
    changed = 0;
    pthread_mutex_unlock(&lock);
    if (fclose(out) == 0) rename(temporary, target);
}

static void* writer(void* target) {
    for (;;) {
        const struct timespec half = {0, 500000000};
        nanosleep(&half, NULL);
        pthread_mutex_lock(&lock);
        const int dirty = changed;
        pthread_mutex_unlock(&lock);
        if (dirty) writeTable(target);
    }
    return NULL;
}

static void setUp(void) {
    const char* target = getenv("LK_ANSWERS_FILE");
    table = calloc(kSlots, sizeof *table);
    if (target == NULL || table == NULL) return;
    pthread_t thread;
    if (pthread_create(&thread, NULL, writer, strdup(target)) == 0) pthread_detach(thread);
}

// The host's functions, looked up once per family.
struct Host {
    const char* family;
    UriFn uri;
    UpdateFn update;
    EmblemFn emblem;
    InvalidateFn invalidate;
    int looked;
};

static void lookUp(struct Host* host) {
    if (host->looked) return;
    char name[80];
    snprintf(name, sizeof name, "%s_file_info_get_uri", host->family);
    host->uri = (UriFn)dlsym(RTLD_DEFAULT, name);
    snprintf(name, sizeof name, "%s_info_provider_update_file_info", host->family);
    host->update = (UpdateFn)dlsym(RTLD_NEXT, name);
    snprintf(name, sizeof name, "%s_file_info_add_emblem", host->family);
    host->emblem = (EmblemFn)dlsym(RTLD_NEXT, name);
    snprintf(name, sizeof name, "%s_file_info_invalidate_extension_info", host->family);
    host->invalidate = (InvalidateFn)dlsym(RTLD_NEXT, name);
    host->looked = 1;
}

static void record(struct Host* host, void* file, const char* emblems, int invalidation) {
    pthread_once(&once, setUp);
    if (table == NULL || host->uri == NULL) return;
    char* uri = host->uri(file);
    if (uri == NULL) return;
    pthread_mutex_lock(&lock);
    struct Entry* e = entryOf(uri);
    if (e != NULL) {
        ++counter;
        if (invalidation) {
            e->invalidated = counter;
        } else {
            e->answered = counter;
            snprintf(e->emblems, sizeof e->emblems, "%s", emblems[0] ? emblems : "-");
        }
        changed = 1;
    }
    pthread_mutex_unlock(&lock);
    free(uri);  // g_free is free since GLib 2.46
}

static int update(struct Host* host, void* provider, void* file, void* closure, void** handle) {
    lookUp(host);
    if (host->update == NULL) return 0;
    void* outer = currentFile;
    char saved[kMaxEmblems];
    memcpy(saved, currentEmblems, sizeof saved);
    currentFile = file;
    currentEmblems[0] = '\0';
    const int result = host->update(provider, file, closure, handle);
    record(host, file, currentEmblems, 0);
    currentFile = outer;
    memcpy(currentEmblems, saved, sizeof saved);
    return result;
}

// An emblem added outside a provider's call is the module's redraw of a
// file's first state (a file that shows none of its emblems yet, which the
// host then redraws without asking the providers again): that is the file's
// answer from then on.
static void emblem(struct Host* host, void* file, const char* name) {
    lookUp(host);
    if (file == currentFile && name != NULL) {
        const size_t have = strlen(currentEmblems);
        snprintf(currentEmblems + have, sizeof currentEmblems - have, "%s%s", have ? "," : "",
                 name);
    } else if (name != NULL) {
        record(host, file, name, 0);
    }
    if (host->emblem != NULL) host->emblem(file, name);
}

static void invalidate(struct Host* host, void* file) {
    lookUp(host);
    record(host, file, "", 1);
    if (host->invalidate != NULL) host->invalidate(file);
}

// The wrappers are what the preload is for: exported whatever the build's
// default visibility.
#define LK_EXPORT __attribute__((visibility("default")))
#define LK_HOST(family)                                                                          \
    static struct Host family##Host = {#family, NULL, NULL, NULL, NULL, 0};                      \
    LK_EXPORT int family##_info_provider_update_file_info(void* p, void* f, void* c, void** h) { \
        return update(&family##Host, p, f, c, h);                                                \
    }                                                                                            \
    LK_EXPORT void family##_file_info_add_emblem(void* f, const char* e) {                       \
        emblem(&family##Host, f, e);                                                             \
    }                                                                                            \
    LK_EXPORT void family##_file_info_invalidate_extension_info(void* f) {                       \
        invalidate(&family##Host, f);                                                            \
    }

LK_HOST(nautilus)
LK_HOST(nemo)
LK_HOST(caja)
