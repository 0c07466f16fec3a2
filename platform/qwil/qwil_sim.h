/*
 * Control side of the storage service stand-in (libqwil.so.1): lets tests
 * and demos shape what the simulated service answers and read back what it
 * was asked. Nothing here is part of the real client library.
 *
 * Environment of the stand-in:
 *   QWIL_SIM_PARTITIONS  text file with the starting partition list, one
 *                        partition a line: "BITMAP BIT LABEL SIZE ATTRIBUTE"
 *                        (size in units of 32768 bytes; '#' starts a comment);
 *                        no file: no partitions.
 *   QWIL_SIM_ROOT        where mounted partitions appear (default "/run/qwil"):
 *                        a partition's content lives in ROOT/store/<label>
 *                        and is moved to its mount point ROOT/mnt/<label>
 *                        while mounted.
 */
#ifndef QWIL_SIM_H
#define QWIL_SIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stand-in's own failure results (scripted failures use their own). */
#define QWIL_SIM_E_REQUEST 0x81        /* a null or malformed argument */
#define QWIL_SIM_E_SESSION 0x82        /* no open session has that handle */
#define QWIL_SIM_E_NOT_ACCESSIBLE 0x83 /* the access state is not 0 */
#define QWIL_SIM_E_NOT_FOUND 0x84      /* no such partition or mount */
#define QWIL_SIM_E_BUSY 0x85           /* the partition's directory cannot be moved */

/* A count of calls meaning "from then on". */
#define QWIL_SIM_ALWAYS 0xFFFFFFFFu

typedef enum qwil_sim_call {
    QWIL_SIM_GET_ACCESS_STATE,
    QWIL_SIM_BEGIN_SESSION,
    QWIL_SIM_RESET_WATCHDOG,
    QWIL_SIM_END_SESSION,
    QWIL_SIM_GET_PARTITION_INDEX_INFO,
    QWIL_SIM_GET_PARTITION_INFO,
    QWIL_SIM_CHECK_AND_MOUNT,
    QWIL_SIM_GET_MOUNTED,
    QWIL_SIM_CHECK_AND_UNMOUNT,
    QWIL_SIM_GET_SYNC_TIME,
    QWIL_SIM_SYSTEM_POWER_STATE,
    QWIL_SIM_DO_IPMI,
    QWIL_SIM_CALL_KINDS
} qwil_sim_call;

/* What one kind of call was last asked. */
typedef struct qwil_sim_record {
    uint32_t count;       /* calls made since the last reset */
    uint8_t request[32];  /* the last request record, or the IPMI request bytes */
    uint32_t request_len; /* bytes of request recorded */
    char label[16];       /* mount, unmount: the label */
    char mount_point[64]; /* unmount: the mount point argument */
    /* mount: mode; IPMI: netfn, cmd, response length on the way in;
     * power state: command, the value at state (0 when none) */
    uint32_t args[3];
} qwil_sim_record;

/* Back to the starting state: no sessions, no mounts (mounted content is
 * moved back to its store), nothing recorded or scripted, access state 0,
 * power state 0, IPMI reply one 0x00 byte, partitions from
 * QWIL_SIM_PARTITIONS. */
void qwil_sim_reset(void);

/* Calls number first .. first+count-1 of a kind, counted from now (1: the
 * next one), fail with result: no answer is written, a path or list call
 * gives none. count 0 removes the script; QWIL_SIM_ALWAYS fails them all. */
void qwil_sim_fail_calls(qwil_sim_call call, uint32_t first, uint32_t count, int32_t result);

/* Holding a kind of call: from now on each call of the kind, once counted,
 * waits (the service free for other calls meanwhile) until the kind is let
 * go, then answers as it would have. A child made by fork holds the same
 * kinds until it lets them go itself. */
void qwil_sim_hold_calls(qwil_sim_call call);
void qwil_sim_let_go_calls(qwil_sim_call call);

/* Forking inside a call, as client libraries that run helpers do: the next
 * count calls of the kind (QWIL_SIM_ALWAYS: all, 0: none) fork once
 * counted, outside the service's lock; the child ends at once with status
 * 0 (as a helper that is executed would go its own way), and the call waits
 * for it, then answers as it would have. Returns how many such children
 * have been reaped with status 0 since the last reset. */
void qwil_sim_fork_in_calls(qwil_sim_call call, uint32_t count);
uint32_t qwil_sim_forked_children(void);

/* The record of a kind of call; 0, or -1 for an unknown kind. */
int qwil_sim_last_call(qwil_sim_call call, qwil_sim_record *out);
uint32_t qwil_sim_call_count(qwil_sim_call call);
/* Waits until count calls of the kind were made: 1, or 0 after timeout_ms. */
int qwil_sim_wait_for_calls(qwil_sim_call call, uint32_t count, uint32_t timeout_ms);

/* Monotonic times (nanoseconds) and handles of the watchdog resets asked
 * for, oldest first; returns how many there are (at most max are copied). */
size_t qwil_sim_watchdog_resets(uint64_t *times_ns, uint16_t *handles, size_t max);

/* Sessions: how many are open, whether one is, and expiring them all at
 * once as if their watchdogs had run out. */
uint32_t qwil_sim_open_sessions(void);
int qwil_sim_session_is_open(uint16_t handle);
void qwil_sim_expire_sessions(void);

void qwil_sim_set_access_state(uint8_t state);
void qwil_sim_set_power_state(uint32_t state);
uint32_t qwil_sim_power_state(void);
void qwil_sim_set_sync_time(uint32_t seconds);
/* The bytes QWIL_DoIPMICmd answers (at most 64), cut to the caller's size. */
void qwil_sim_set_ipmi_reply(const uint8_t *bytes, uint32_t length);

/* Partition list: cleared, added to (label: up to 6 bytes used; 0 or -1
 * when bitmap > 1, bit > 15 or the place is taken), or loaded from a file
 * in the QWIL_SIM_PARTITIONS format (0, or -1 when it cannot be read). */
void qwil_sim_clear_partitions(void);
int qwil_sim_add_partition(uint8_t bitmap, uint8_t bit, const char *label, uint16_t size,
                           uint8_t attribute);
int qwil_sim_load_partitions(const char *path);

/* Mounts: how many partitions are mounted, and an entry listed by
 * QWIL_GetMountedPartitions without a partition behind it, its label and
 * mount point copied byte for byte up to 16 and 64 bytes (so they need not
 * be terminated). */
uint32_t qwil_sim_mount_count(void);
void qwil_sim_add_mounted_entry(const char *label, const char *mount_point);
/* Where the stand-in mounts a label now ("" when not mounted). */
void qwil_sim_mount_point(const char *label, char out[64]);

#ifdef __cplusplus
}
#endif

#endif /* QWIL_SIM_H */
