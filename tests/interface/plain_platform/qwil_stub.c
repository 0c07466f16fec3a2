/*
 * A plain C libqwil.so.1 that exports the client library's calls and
 * nothing else, as the controller's own does: the library must load and
 * work beside it without finding any other symbol in it. The session calls
 * answer as a healthy service; the rest report failure.
 */
#include "qwil_client.h"

#include <string.h>

/* The handle this stub hands out, so that a caller can tell that it talked
 * to this stub and not to another libqwil.so.1. */
#define STUB_SESSION_HANDLE 0x5157

int32_t QWIL_GetNovraAccessState(QWIL_AccessStateRequest *request,
                                 QWIL_AccessStateResponse *response) {
    (void)request;
    memset(response, 0, sizeof *response);
    return 0;
}

int32_t QWIL_BeginSession(QWIL_BeginSessionRequest *request, QWIL_BeginSessionResponse *response) {
    (void)request;
    memset(response, 0, sizeof *response);
    response->handle = STUB_SESSION_HANDLE;
    return 0;
}

int32_t QWIL_ResetWatchDog(QWIL_SessionRequest *request, QWIL_ResetWatchDogResponse *response) {
    (void)response;
    return request->handle == STUB_SESSION_HANDLE ? 0 : 1;
}

int32_t QWIL_EndSession(QWIL_SessionRequest *request, QWIL_EndSessionResponse *response) {
    (void)response;
    return request->handle == STUB_SESSION_HANDLE ? 0 : 1;
}

int32_t QWIL_GetPartitionIndexInfo(QWIL_PartitionIndexRequest *request,
                                   QWIL_PartitionIndexResponse *response) {
    (void)request;
    (void)response;
    return 1;
}

int32_t QWIL_GetPartitionInfo(QWIL_PartitionInfoRequest *request,
                              QWIL_PartitionInfoResponse *response) {
    (void)request;
    (void)response;
    return 1;
}

char *QWIL_CheckAndMountPartition(const char *label, int32_t mode) {
    (void)label;
    (void)mode;
    return NULL;
}

int32_t QWIL_GetMountedPartitions(QWIL_MountedPartition **entries, uint32_t *count) {
    (void)entries;
    (void)count;
    return 1;
}

int32_t QWIL_CheckAndUnmountPartition(const char *label, char *mountPoint) {
    (void)label;
    (void)mountPoint;
    return 1;
}

int32_t QWIL_GetSyncTime_Seconds(uint32_t *seconds) {
    (void)seconds;
    return 1;
}

int32_t QWIL_SystemPowerState(uint32_t command, uint32_t *state) {
    (void)command;
    (void)state;
    return 1;
}

int32_t QWIL_DoIPMICmd(uint8_t netfn, uint8_t cmd, const uint8_t *request, uint32_t request_len,
                       uint8_t *response, uint32_t *response_len) {
    (void)netfn;
    (void)cmd;
    (void)request;
    (void)request_len;
    (void)response;
    (void)response_len;
    return 1;
}
