// The test binary's own pthread lock functions: they count per thread and pass on to the C
// library's. std::mutex, std::shared_mutex and the condition variables' mutexes all come
// through here; the C library's internal locks (malloc's) do not.

#include "lock_counter.hpp"

#ifdef __SANITIZE_THREAD__

bool vindle_test::locks_are_counted() { return false; }
long vindle_test::locks_taken_by_this_thread() { return 0; }

#else

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

thread_local long locks = 0;

// The next definition of name after this binary's: the C library's. Looked up on first use, so
// no lock of a static initialiser comes first.
template <class Function>
Function next_definition(std::atomic<Function>& cache, const char* name) {
  Function function = cache.load(std::memory_order_acquire);
  if (function) return function;
  function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  if (!function) std::abort();
  cache.store(function, std::memory_order_release);
  return function;
}

template <class Lock, class Function>
int counted(std::atomic<Function>& cache, const char* name, Lock* lock) {
  ++locks;
  return next_definition(cache, name)(lock);
}

using MutexFunction = int (*)(pthread_mutex_t*);
using RwLockFunction = int (*)(pthread_rwlock_t*);
std::atomic<MutexFunction> mutex_lock{nullptr};
std::atomic<MutexFunction> mutex_trylock{nullptr};
std::atomic<RwLockFunction> rwlock_rdlock{nullptr};
std::atomic<RwLockFunction> rwlock_wrlock{nullptr};

}  // namespace

bool vindle_test::locks_are_counted() { return true; }
long vindle_test::locks_taken_by_this_thread() { return locks; }

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) { return counted(mutex_lock, "pthread_mutex_lock", mutex); }
int pthread_mutex_trylock(pthread_mutex_t* mutex) { return counted(mutex_trylock, "pthread_mutex_trylock", mutex); }
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) { return counted(rwlock_rdlock, "pthread_rwlock_rdlock", lock); }
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) { return counted(rwlock_wrlock, "pthread_rwlock_wrlock", lock); }
}

#endif
