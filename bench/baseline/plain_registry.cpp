// A lock, a singly linked list and memcmp: written as a firmware engineer
// would without the registry.
#include "plain_registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tbx::bench {

SemaphoreLock::SemaphoreLock() {
    // The 0 keeps the semaphore private to this process; the initial count of 1 lets one holder in
    // at a time.
    if (sem_init(&semaphore_, 0, 1) != 0) {
        std::perror("benchmark set-up: sem_init");
        std::exit(2);
    }
}

SemaphoreLock::~SemaphoreLock() {
    sem_destroy(&semaphore_);
}

void SemaphoreLock::lock() {
    // A signal can interrupt sem_wait before it takes the semaphore, so EINTR means wait again.
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
}

// Frees the records only; the instances stay with whoever registered them.
template <typename Lock> PlainRegistry<Lock>::~PlainRegistry() {
    while (first_ != nullptr) {
        Record *next = first_->next;
        std::free(first_);
        first_ = next;
    }
}

template <typename Lock> bool PlainRegistry<Lock>::add(const GUID &guid, void *instance) {
    // Allocated and filled outside the lock, so the critical section is just the linking.
    auto *record = static_cast<Record *>(std::malloc(sizeof(Record)));
    if (record == nullptr) {
        return false;
    }
    *record = {guid, instance, 0, nullptr};
    lock_.lock();
    (last_ != nullptr ? last_->next : first_) = record;
    last_ = record;
    lock_.unlock();
    return true;
}

template <typename Lock>
int PlainRegistry<Lock>::lookup(const GUID &guid, uint32_t *count, void ***instances) {
    *count = 0;
    *instances = nullptr;
    // One hold of the lock covers both passes: the second pass relies on finding exactly the
    // matches that the first counted, or the array would not fit.
    lock_.lock();
    uint32_t matches = 0;
    for (const Record *r = first_; r != nullptr; r = r->next) {
        matches += std::memcmp(&r->guid, &guid, sizeof guid) == 0 ? 1 : 0;
    }
    void **array =
        matches != 0 ? static_cast<void **>(std::malloc(matches * sizeof(void *))) : nullptr;
    // Covers both no match and a failed malloc; no reference has been counted yet, so there is
    // nothing to undo.
    if (array == nullptr) {
        lock_.unlock();
        return -1;
    }
    uint32_t filled = 0;
    for (Record *r = first_; r != nullptr; r = r->next) {
        if (std::memcmp(&r->guid, &guid, sizeof guid) == 0) {
            array[filled++] = r->instance;
            ++r->refCount;
        }
    }
    lock_.unlock();
    *count = matches;
    *instances = array;
    return 0;
}

// The member templates are defined only in this source and the header declares these instances
// extern, so another lock type needs its own line here.
template class PlainRegistry<MutexLock>;
template class PlainRegistry<SemaphoreLock>;

} // namespace tbx::bench
