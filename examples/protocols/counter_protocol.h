/*
 * counter_protocol.h - the Counter protocol, an example of a protocol that
 * a library provides to applications through libtamblirox.
 *
 * An application asks for it by GUID:
 *
 *     GUID guid = COUNTER_PROTOCOL_GUID;
 *     uint32_t count;
 *     void **instances;
 *     if (getProtocolInstanceByGuid(&guid, &count, &instances) == 0) {
 *         CounterProtocol *counter = instances[0];
 *         counter->Add(counter, 5);
 *         freeProtocolInstance(counter);  -- gives the reference back
 *         free(instances);
 *     }
 */
#ifndef COUNTER_PROTOCOL_H
#define COUNTER_PROTOCOL_H

#include "tamblirox.h"

/* The protocol's GUID; the map file writes it as
 * {0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, 0x5d, 0x2b, 0x7c, 0x10, 0x83, 0xe4}. */
/* clang-format off */
#define COUNTER_PROTOCOL_GUID \
    {0x6c0a7e5b, 0x2f1d, 0x4c3e, {0x9a, 0x41, 0x5d, 0x2b, 0x7c, 0x10, 0x83, 0xe4}}
/* clang-format on */

/* The protocol instance: a table of functions, each given the instance. */
typedef struct CounterProtocol {
    uint32_t (*Get)(struct CounterProtocol *self);
    void (*Add)(struct CounterProtocol *self, uint32_t amount);
    void (*Reset)(struct CounterProtocol *self);
} CounterProtocol;

/* Passthrough commands (sendCommandByGuid): the first word selects one. */
#define COUNTER_COMMAND_ADD 1u   /* second word: the amount to add */
#define COUNTER_COMMAND_RESET 2u /* sets the counter back to 0 */

#endif /* COUNTER_PROTOCOL_H */
