/*
 * counter_protocol.c - an example protocol library providing the Counter
 * protocol. The GUID map file names this library, its GUID and the entry
 * points below (see uefi_guid_map.sample); the registry loads it on the
 * first lookup of the GUID.
 *
 * Entry points:
 *   CounterInit    - registers the protocol's instance; 0 on success. It
 *                    runs again when the protocol is asked for after its
 *                    last reference was given back (the library stays
 *                    loaded), so it keeps no state of its own.
 *   CounterClean   - runs before the library is closed: destroys the
 *                    instance if it is still registered.
 *   CounterCommand - carries out a passthrough command.
 */
#include "counter_protocol.h"

#include <stddef.h>

static const GUID counter_guid = COUNTER_PROTOCOL_GUID;
static uint32_t counter_value;

static uint32_t counter_get(CounterProtocol *self) {
    (void)self;
    return counter_value;
}

static void counter_add(CounterProtocol *self, uint32_t amount) {
    (void)self;
    counter_value += amount;
}

static void counter_reset(CounterProtocol *self) {
    (void)self;
    counter_value = 0;
}

static CounterProtocol counter = {counter_get, counter_add, counter_reset};

/* Runs when the last reference to the instance is given back; the
 * registry then forgets the instance. It is static, so nothing to free. */
static void counter_released(void) {}

int32_t CounterInit(void) {
    if (addProtocolInstanceToDB(&counter_guid, &counter, counter_released, NULL) != 0) {
        return (int32_t)EFI_OUT_OF_RESOURCES;
    }
    return 0;
}

void CounterClean(void) {
    destroyProtocolInstance(&counter);
}

int32_t CounterCommand(uint32_t command, uint32_t amount, uint32_t unused3, uint32_t unused4,
                       uint32_t unused5) {
    (void)unused3;
    (void)unused4;
    (void)unused5;
    switch (command) {
    case COUNTER_COMMAND_ADD:
        counter_add(&counter, amount);
        return (int32_t)EFI_SUCCESS;
    case COUNTER_COMMAND_RESET:
        counter_reset(&counter);
        return (int32_t)EFI_SUCCESS;
    default:
        return (int32_t)EFI_UNSUPPORTED;
    }
}
