// Stand-in for the storage service's client library: for now every call
// answers that the service is not there.
#include "qwil_client.h"

#include <cstdlib>

extern "C" {

// Returns 1 without touching either record, so the response still holds whatever the caller put
// there and must not be read as an answer. Null pointers make no difference, because the
// parameters are never used.
int32_t QWIL_GetNovraAccessState(QWIL_AccessStateRequest *, QWIL_AccessStateResponse *) {
    return 1;
}
int32_t QWIL_BeginSession(QWIL_BeginSessionRequest *, QWIL_BeginSessionResponse *) {
    return 1;
}
int32_t QWIL_ResetWatchDog(QWIL_SessionRequest *, QWIL_ResetWatchDogResponse *) {
    return 1;
}
int32_t QWIL_EndSession(QWIL_SessionRequest *, QWIL_EndSessionResponse *) {
    return 1;
}
int32_t QWIL_GetPartitionIndexInfo(QWIL_PartitionIndexRequest *, QWIL_PartitionIndexResponse *) {
    return 1;
}
int32_t QWIL_GetPartitionInfo(QWIL_PartitionInfoRequest *, QWIL_PartitionInfoResponse *) {
    return 1;
}
// The one call here that answers with a pointer, so null takes the place of the 1 that the others
// return.
char *QWIL_CheckAndMountPartition(const char *, int32_t) {
    return nullptr;
}
// Neither the list pointer nor the count is written; both keep their earlier values.
int32_t QWIL_GetMountedPartitions(QWIL_MountedPartition **, uint32_t *) {
    return 1;
}
int32_t QWIL_CheckAndUnmountPartition(const char *, char *) {
    return 1;
}
int32_t QWIL_GetSyncTime_Seconds(uint32_t *) {
    return 1;
}
int32_t QWIL_SystemPowerState(uint32_t, uint32_t *) {
    return 1;
}
int32_t QWIL_DoIPMICmd(uint8_t, uint8_t, const uint8_t *, uint32_t, uint8_t *, uint32_t *) {
    return 1;
}
}
