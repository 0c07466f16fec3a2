// The exported session calls and the storage service's status queries,
// which need no session and take no lock.
#include "novra/session.h"
#include "qwil_client.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"
#include "util/debug_log.h"

#include <pthread.h>

extern "C" uint32_t startNOVRASession(uint16_t *handleOut) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::start_session(handleOut);
}

extern "C" uint32_t endNOVRASession(void) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::end_session();
}

extern "C" void renewSessionThread(void) {
    const tbx::util::CancellationBlock no_cancel;
    tbx::novra::run_keep_alive();
    pthread_exit(nullptr);
}

extern "C" int32_t CheckNovraStatus(void) {
    const tbx::util::CancellationBlock no_cancel;
    QWIL_AccessStateRequest request{};
    QWIL_AccessStateResponse response{};
    if (QWIL_GetNovraAccessState(&request, &response) != 0) {
        return -1;
    }
    return response.accessState;
}

extern "C" uint32_t GetSystemPowerState(uint32_t command, uint32_t *state) {
    const tbx::util::CancellationBlock no_cancel;
    return static_cast<uint32_t>(QWIL_SystemPowerState(command, state));
}

extern "C" uint32_t getDBSyncTime(void) {
    const tbx::util::CancellationBlock no_cancel;
    uint32_t seconds = 0;
    if (QWIL_GetSyncTime_Seconds(&seconds) != 0) {
        TBX_LOG(tbx::log::kError, "getDBSyncTime", "%s: QWIL_GetSyncTime_Seconds Failure\n",
                "getDBSyncTime");
    }
    return seconds;
}
