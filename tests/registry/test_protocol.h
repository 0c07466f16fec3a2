// The protocol libraries the registry's tests load: one source built once
// per variant below, each with its own GUID, number of instances and entry
// point results. Shared by the libraries and the tests.
#pragma once

#include "tamblirox.h"

namespace test_protocol {

struct Variant {
    const char *name;
    uint32_t guid_data1;
    int instances;              // registered by INIT
    int32_t init_status;        // INIT's result, after registering
    int32_t cmd_status;         // CMD's result
    int32_t refresh_status = 0; // REFRESH's result, after registering
    // The protocol (guid_data1) that INIT looks up before it registers, or 0.
    uint32_t looks_up = 0;
    // A second protocol (guid_data1) that INIT registers one instance of, or 0.
    uint32_t also_registers = 0;
    bool refresh_registers = true; // whether REFRESH registers one more instance
};

inline constexpr Variant kAlpha{"alpha", 0xA1, 1, 0, 0x11};
inline constexpr Variant kBeta{"beta", 0xB2, 1, 0, 0x22};
inline constexpr Variant kGamma{"gamma", 0xC3, 1, 0, 0};
inline constexpr Variant kPair{"pair", 0xD4, 2, 0, 0};
inline constexpr Variant kFailing{"failing", 0xE5, 1, 0xBAD, 0, 0xBAD};
inline constexpr Variant kEmpty{"empty", 0xF6, 0, 0, 0};
// Two protocols that each look the other up while initialising.
inline constexpr Variant kPing{"ping", 0x91, 1, 0, 0, 0, 0x92};
inline constexpr Variant kPong{"pong", 0x92, 1, 0, 0, 0, 0x91};
// A library whose INIT registers two protocols; the map names only the first.
inline constexpr Variant kTwin{"twin", 0x81, 1, 0, 0, 0, 0, 0x82};
// A library whose REFRESH keeps the instances as they are.
inline constexpr Variant kSteady{"steady", 0x83, 1, 0, 0, 0, 0, 0, false};

constexpr GUID guid_of(uint32_t data1) {
    return GUID{data1, 0x7E57, 0x0001, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}};
}
constexpr GUID guid_of(const Variant &variant) {
    return guid_of(variant.guid_data1);
}

// Entry point names every variant exports.
inline constexpr const char *kInit = "TestInit";
inline constexpr const char *kClean = "TestClean";
inline constexpr const char *kRefresh = "TestRefresh";
inline constexpr const char *kCommand = "TestCommand";
// Its instances, INIT's first, then REFRESH's, then the second protocol's:
// int[instances + 2].
inline constexpr const char *kInstances = "test_protocol_instances";

} // namespace test_protocol

// Defined by the test program: every entry point reports itself here as
// "<variant>:<event>", e.g. "alpha:INIT" or "alpha:CMD 1 2 3 4 5"; an INIT
// that looks another protocol up reports "LOOKUP <result>", and a failing
// INIT or REFRESH reports "INIT FAILS" or "REFRESH FAILS" once it has
// registered, just before it returns.
extern "C" void test_protocol_event(const char *variant, const char *event);
// Defined by the test program: called by INIT once it has registered
// everything, without reporting an event.
extern "C" void test_protocol_registered(const char *variant);
