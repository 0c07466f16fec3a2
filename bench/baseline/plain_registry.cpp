// A mutex, a singly linked list and memcmp: written as a firmware engineer
// would without the registry.
#include "plain_registry.h"

#include <cstdlib>
#include <cstring>

namespace tbx::bench {

PlainRegistry::~PlainRegistry() {
    while (first_ != nullptr) {
        Record *next = first_->next;
        std::free(first_);
        first_ = next;
    }
}

bool PlainRegistry::add(const GUID &guid, void *instance) {
    auto *record = static_cast<Record *>(std::malloc(sizeof(Record)));
    if (record == nullptr) {
        return false;
    }
    *record = {guid, instance, 0, nullptr};
    pthread_mutex_lock(&mutex_);
    (last_ != nullptr ? last_->next : first_) = record;
    last_ = record;
    pthread_mutex_unlock(&mutex_);
    return true;
}

int PlainRegistry::lookup(const GUID &guid, uint32_t *count, void ***instances) {
    *count = 0;
    *instances = nullptr;
    pthread_mutex_lock(&mutex_);
    uint32_t matches = 0;
    for (const Record *r = first_; r != nullptr; r = r->next) {
        matches += std::memcmp(&r->guid, &guid, sizeof guid) == 0 ? 1 : 0;
    }
    void **array =
        matches != 0 ? static_cast<void **>(std::malloc(matches * sizeof(void *))) : nullptr;
    if (array == nullptr) {
        pthread_mutex_unlock(&mutex_);
        return -1;
    }
    uint32_t filled = 0;
    for (Record *r = first_; r != nullptr; r = r->next) {
        if (std::memcmp(&r->guid, &guid, sizeof guid) == 0) {
            array[filled++] = r->instance;
            ++r->refCount;
        }
    }
    pthread_mutex_unlock(&mutex_);
    *count = matches;
    *instances = array;
    return 0;
}

} // namespace tbx::bench
