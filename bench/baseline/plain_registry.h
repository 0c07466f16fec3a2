// The plain way to keep protocol instances: a linked list under one lock;
// a lookup counts the matches, hands out a malloc'd array of them and
// counts one reference for each. The baseline of the registry's lookups,
// under a process-private semaphore (the lock the registry itself must use)
// or under a mutex.
#pragma once

#include "tamblirox.h"

#include <pthread.h>
#include <semaphore.h>

namespace tbx::bench {

class MutexLock {
  public:
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

  private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

class SemaphoreLock {
  public:
    SemaphoreLock();
    SemaphoreLock(const SemaphoreLock &) = delete;
    SemaphoreLock &operator=(const SemaphoreLock &) = delete;
    ~SemaphoreLock();
    void lock();
    void unlock() { sem_post(&semaphore_); }

  private:
    sem_t semaphore_;
};

template <typename Lock> class PlainRegistry {
  public:
    PlainRegistry() = default;
    PlainRegistry(const PlainRegistry &) = delete;
    PlainRegistry &operator=(const PlainRegistry &) = delete;
    ~PlainRegistry();

    // false when memory runs out.
    bool add(const GUID &guid, void *instance);
    // 0 with a malloc'd array of *count instances (caller frees); -1 when
    // none matches or memory runs out.
    int lookup(const GUID &guid, uint32_t *count, void ***instances);

  private:
    struct Record {
        GUID guid;
        void *instance;
        uint32_t refCount;
        Record *next;
    };

    Lock lock_;
    Record *first_ = nullptr;
    Record *last_ = nullptr;
};

extern template class PlainRegistry<MutexLock>;
extern template class PlainRegistry<SemaphoreLock>;

} // namespace tbx::bench
