#include "AdaptiveMutex.h"

namespace ShellExtUtils {

AdaptiveMutex::AdaptiveMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
}

AdaptiveMutex::~AdaptiveMutex() {
    pthread_mutex_destroy(&mutex_);
}

}  // namespace ShellExtUtils
