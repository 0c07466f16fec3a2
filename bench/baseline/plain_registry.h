// The plain way to keep protocol instances: a linked list under a mutex;
// a lookup counts the matches, hands out a malloc'd array of them and
// counts one reference for each. The baseline of the registry's lookups.
#pragma once

#include "tamblirox.h"

#include <pthread.h>

namespace tbx::bench {

class PlainRegistry {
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

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    Record *first_ = nullptr;
    Record *last_ = nullptr;
};

} // namespace tbx::bench
