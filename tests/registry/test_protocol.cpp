// A test protocol library: INIT registers the variant's instances under its
// GUID (after looking another protocol up, for some variants), REFRESH
// registers one more, CLEAN destroys them all, CMD reports its five words;
// every entry point and the release function report themselves.
#include "test_protocol.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const test_protocol::Variant &kVariant = test_protocol::TEST_PROTOCOL_VARIANT;
constexpr GUID kGuid = test_protocol::guid_of(kVariant);

void report(const char *event) {
    test_protocol_event(kVariant.name, event);
}

void release_instances() {
    report("RELEASE");
}

} // namespace

extern "C" {

int test_protocol_instances[kVariant.instances + 2];

int32_t TestInit(void) {
    report("INIT");
    if (kVariant.looks_up != 0) {
        // The references taken stay: this protocol holds the other.
        const GUID other = test_protocol::guid_of(kVariant.looks_up);
        uint32_t count = 0;
        void **instances = nullptr;
        const int32_t result = getProtocolInstanceByGuid(&other, &count, &instances);
        std::free(instances);
        report(result == 0 ? "LOOKUP 0" : "LOOKUP -1");
    }
    for (int i = 0; i < kVariant.instances; ++i) {
        addProtocolInstanceToDB(&kGuid, &test_protocol_instances[i], release_instances, nullptr);
    }
    if (kVariant.also_registers != 0) {
        const GUID second = test_protocol::guid_of(kVariant.also_registers);
        addProtocolInstanceToDB(&second, &test_protocol_instances[kVariant.instances + 1],
                                release_instances, nullptr);
    }
    test_protocol_registered(kVariant.name);
    if (kVariant.init_status != 0) {
        report("INIT FAILS");
    }
    return kVariant.init_status;
}

int32_t TestRefresh(void) {
    report("REFRESH");
    if (kVariant.refresh_registers) {
        addProtocolInstanceToDB(&kGuid, &test_protocol_instances[kVariant.instances],
                                release_instances, nullptr);
    }
    if (kVariant.refresh_status != 0) {
        report("REFRESH FAILS");
    }
    return kVariant.refresh_status;
}

void TestClean(void) {
    report("CLEAN");
    for (int &instance : test_protocol_instances) {
        destroyProtocolInstance(&instance);
    }
}

int32_t TestCommand(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4, uint32_t arg5) {
    char event[80];
    std::snprintf(event, sizeof event, "CMD %u %u %u %u %u", arg1, arg2, arg3, arg4, arg5);
    report(event);
    return kVariant.cmd_status;
}

} // extern "C"
