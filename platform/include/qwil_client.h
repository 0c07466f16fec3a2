/*
 * The storage service's client library, libqwil.so.1, as this library uses
 * it. Records are in native byte order; the library clears every response
 * before a call. Results are 32-bit; where only their low 8 bits count, the
 * callers say so.
 */
#ifndef TAMBLIROX_QWIL_CLIENT_H
#define TAMBLIROX_QWIL_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QWIL_AccessStateRequest {
    uint8_t unused[4];
} QWIL_AccessStateRequest;

typedef struct QWIL_AccessStateResponse {
    uint8_t reserved;
    uint8_t accessState; /* 0 when the storage may be used */
    uint8_t unused[2];
} QWIL_AccessStateResponse;

typedef struct QWIL_BeginSessionRequest {
    uint16_t word0; /* 0 */
    uint16_t word1; /* 10 */
    uint16_t word2; /* 0 */
    uint8_t byte0;  /* 1 */
    uint8_t byte1;  /* 0 */
} QWIL_BeginSessionRequest;

typedef struct QWIL_BeginSessionResponse {
    uint16_t reserved;
    uint16_t handle; /* the new session's handle */
    uint16_t unused;
} QWIL_BeginSessionResponse;

/* Request of QWIL_ResetWatchDog and QWIL_EndSession. */
typedef struct QWIL_SessionRequest {
    uint16_t handle;
    uint16_t word1; /* 0 */
    uint8_t byte0;  /* 1 */
    uint8_t byte1;  /* 0 */
} QWIL_SessionRequest;

typedef struct QWIL_ResetWatchDogResponse {
    uint8_t unused[6];
} QWIL_ResetWatchDogResponse;

typedef struct QWIL_EndSessionResponse {
    uint8_t unused[4];
} QWIL_EndSessionResponse;

typedef struct QWIL_PartitionIndexRequest {
    uint16_t handle;
    uint16_t word1; /* 0 */
} QWIL_PartitionIndexRequest;

typedef struct QWIL_PartitionIndexResponse {
    uint8_t unused[4];
    uint16_t bitmap[2]; /* a set bit per partition */
} QWIL_PartitionIndexResponse;

typedef struct QWIL_PartitionInfoRequest {
    uint16_t handle;
    uint8_t bitmapNumber; /* 0 or 1 */
    uint8_t bitNumber;    /* 0..15 */
} QWIL_PartitionInfoRequest;

typedef struct QWIL_PartitionInfoResponse {
    uint8_t reserved;
    uint8_t label[6]; /* label characters; a 0 ends the label early */
    uint8_t unused[3];
    uint16_t size; /* in units of 32768 bytes */
    uint8_t attribute;
    uint8_t unused2;
} QWIL_PartitionInfoResponse;

/* One mounted partition as QWIL_GetMountedPartitions lists it. */
typedef struct QWIL_MountedPartition {
    uint8_t reserved[80];
    char mountPoint[64];
    char label[16]; /* lower case */
} QWIL_MountedPartition;

int32_t QWIL_GetNovraAccessState(QWIL_AccessStateRequest *request,
                                 QWIL_AccessStateResponse *response);
int32_t QWIL_BeginSession(QWIL_BeginSessionRequest *request, QWIL_BeginSessionResponse *response);
int32_t QWIL_ResetWatchDog(QWIL_SessionRequest *request, QWIL_ResetWatchDogResponse *response);
int32_t QWIL_EndSession(QWIL_SessionRequest *request, QWIL_EndSessionResponse *response);
int32_t QWIL_GetPartitionIndexInfo(QWIL_PartitionIndexRequest *request,
                                   QWIL_PartitionIndexResponse *response);
int32_t QWIL_GetPartitionInfo(QWIL_PartitionInfoRequest *request,
                              QWIL_PartitionInfoResponse *response);
/* New root path of the mounted partition (caller frees), or null when it is
 * not available now. label: lower case, at most 7 characters. */
char *QWIL_CheckAndMountPartition(const char *label, int32_t mode);
/* 0 with *count entries in one malloc'd block at *entries (caller frees). */
int32_t QWIL_GetMountedPartitions(QWIL_MountedPartition **entries, uint32_t *count);
/* mountPoint: a 64-byte buffer, empty when the caller found none. */
int32_t QWIL_CheckAndUnmountPartition(const char *label, char *mountPoint);
int32_t QWIL_GetSyncTime_Seconds(uint32_t *seconds);
int32_t QWIL_SystemPowerState(uint32_t command, uint32_t *state);
int32_t QWIL_DoIPMICmd(uint8_t netfn, uint8_t cmd, const uint8_t *request, uint32_t request_len,
                       uint8_t *response, uint32_t *response_len);

/* The records' sizes and offsets are the service's wire layout. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define QWIL_STATIC_ASSERT(expr, msg) static_assert(expr, msg)
#else
#define QWIL_STATIC_ASSERT(expr, msg) _Static_assert(expr, msg)
#endif
QWIL_STATIC_ASSERT(sizeof(QWIL_AccessStateRequest) == 4, "access state request");
QWIL_STATIC_ASSERT(sizeof(QWIL_AccessStateResponse) == 4, "access state response");
QWIL_STATIC_ASSERT(offsetof(QWIL_AccessStateResponse, accessState) == 1, "access state byte");
QWIL_STATIC_ASSERT(sizeof(QWIL_BeginSessionRequest) == 8, "begin request");
QWIL_STATIC_ASSERT(sizeof(QWIL_BeginSessionResponse) == 6, "begin response");
QWIL_STATIC_ASSERT(offsetof(QWIL_BeginSessionResponse, handle) == 2, "begin handle");
QWIL_STATIC_ASSERT(sizeof(QWIL_SessionRequest) == 6, "session request");
QWIL_STATIC_ASSERT(sizeof(QWIL_ResetWatchDogResponse) == 6, "reset response");
QWIL_STATIC_ASSERT(sizeof(QWIL_EndSessionResponse) == 4, "end response");
QWIL_STATIC_ASSERT(sizeof(QWIL_PartitionIndexRequest) == 4, "index request");
QWIL_STATIC_ASSERT(sizeof(QWIL_PartitionIndexResponse) == 8, "index response");
QWIL_STATIC_ASSERT(offsetof(QWIL_PartitionIndexResponse, bitmap) == 4, "index bitmaps");
QWIL_STATIC_ASSERT(sizeof(QWIL_PartitionInfoRequest) == 4, "info request");
QWIL_STATIC_ASSERT(sizeof(QWIL_PartitionInfoResponse) == 14, "info response");
QWIL_STATIC_ASSERT(offsetof(QWIL_PartitionInfoResponse, label) == 1, "info label");
QWIL_STATIC_ASSERT(offsetof(QWIL_PartitionInfoResponse, size) == 10, "info size");
QWIL_STATIC_ASSERT(offsetof(QWIL_PartitionInfoResponse, attribute) == 12, "info attribute");
QWIL_STATIC_ASSERT(sizeof(QWIL_MountedPartition) == 160, "mounted entry");
QWIL_STATIC_ASSERT(offsetof(QWIL_MountedPartition, mountPoint) == 80, "mounted mount point");
QWIL_STATIC_ASSERT(offsetof(QWIL_MountedPartition, label) == 144, "mounted label");
#undef QWIL_STATIC_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* TAMBLIROX_QWIL_CLIENT_H */
