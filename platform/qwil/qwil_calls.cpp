// The QWIL_* calls of the stand-in client library. Each one counts and
// records itself, answers a scripted failure when a test asked for one, and
// otherwise does what the storage service would.
#include "qwil_client.h"
#include "service.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qwil_sim {
namespace {

// One call into the service: holds its lock, counts the call and wakes the
// tests waiting for calls once it is done.
class Call {
  public:
    explicit Call(qwil_sim_call kind)
        : service_(Service::instance()), lock_(service_.mutex), kind_(kind),
          scripted_(service_.count_call(kind)) {
        service_.before_answer(kind, lock_);
    }
    ~Call() {
        lock_.unlock();
        service_.called.notify_all();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    Service &service() { return service_; }
    // The reference points into the shared service, so use it only while this Call lives and holds
    // the lock.
    qwil_sim_record &record() { return service_.record(kind_); }
    // Empty when the call should proceed normally. Callers test for presence, not for the value,
    // so a scripted result of 0 also cuts the call short.
    const std::optional<int32_t> &scripted() const { return scripted_; }

    // Copies the raw bytes of the request. The length is set to 0 first, so a null request is
    // recorded as having none. Request must fit in the record's request field, since its size is
    // not checked here.
    template <typename Request> void record_request(const Request *request) {
        record().request_len = 0;
        if (request != nullptr) {
            std::memcpy(record().request, request, sizeof(Request));
            record().request_len = sizeof(Request);
        }
    }
    // Zero-fills the field, then copies at most size bytes. With size 16, a text of 20 characters
    // keeps its first 16 and gets no terminator, so readers must bound their reads by the field
    // size. Null and an empty text both leave only zeros.
    void record_text(char *field, size_t size, const char *text) {
        std::memset(field, 0, size);
        if (text != nullptr) {
            std::memcpy(field, text, strnlen(text, size));
        }
    }

  private:
    // Keep this order: the lock needs service_, and scripted_ must come after lock_ because
    // filling it changes shared counters.
    Service &service_;
    std::unique_lock<std::mutex> lock_;
    qwil_sim_call kind_;
    std::optional<int32_t> scripted_;
};

// Runs one call; nothing thrown inside reaches the caller of the library.
template <typename Result, typename Body> Result guarded(Result on_failure, Body body) {
    // The callers are extern "C" functions, whose users may be C code that cannot handle an
    // exception. Unwinding destroys the Call inside body first, so the lock is free again by the
    // time on_failure is returned.
    try {
        return body();
    } catch (...) {
        return on_failure;
    }
}

// Nothing to note before a call's answer.
struct NoNote {
    // Lets record_call run its note step unconditionally, whichever request type it is given.
    template <typename Request> void operator()(Service &, const Request &) const {}
};

// A call with a request and a response record. It is recorded (and noted,
// whatever it answers); then a scripted failure or a missing record
// answers, and otherwise answer(service, request, response) does.
template <typename Request, typename Response, typename Answer, typename Note = NoNote>
int32_t record_call(qwil_sim_call kind, Request *request, Response *response, Answer answer,
                    Note note = {}) {
    // The lambda's return type is spelled out because its returns mix a scripted int32_t, an error
    // constant and whatever answer yields.
    return guarded(QWIL_SIM_E_REQUEST, [&]() -> int32_t {
        Call call(kind);
        call.record_request(request);
        if (request != nullptr) {
            // Comes before the scripted check, so a call that is made to fail still leaves its
            // note. Only a null request skips it.
            note(call.service(), *request);
        }
        // A scripted result wins over the null checks below, so a test gets it even when it passes
        // no records.
        if (call.scripted()) {
            return *call.scripted();
        }
        if (request == nullptr || response == nullptr) {
            return QWIL_SIM_E_REQUEST;
        }
        // Runs with the lock held and both records present, so the answer lambdas can use the
        // service and the references without checks of their own.
        return answer(call.service(), *request, *response);
    });
}

} // namespace
} // namespace qwil_sim

using qwil_sim::Call;
using qwil_sim::guarded;
using qwil_sim::record_call;
using qwil_sim::Service;

#pragma GCC visibility push(default)

extern "C" int32_t QWIL_GetNovraAccessState(QWIL_AccessStateRequest *request,
                                            QWIL_AccessStateResponse *response) {
    // Needs no session: the state is reported as it stands, whether or not it would let one begin.
    return record_call(QWIL_SIM_GET_ACCESS_STATE, request, response,
                       [](Service &service, auto &, auto &answer) {
                           answer.accessState = service.access_state;
                           return 0;
                       });
}

extern "C" int32_t QWIL_BeginSession(QWIL_BeginSessionRequest *request,
                                     QWIL_BeginSessionResponse *response) {
    return record_call(QWIL_SIM_BEGIN_SESSION, request, response,
                       [](Service &service, auto &asked, auto &answer) {
                           // Any state but 0 refuses the session, and the response's handle is
                           // then left unwritten.
                           if (service.access_state != 0) {
                               return QWIL_SIM_E_NOT_ACCESSIBLE;
                           }
                           // The second word is the watchdog period in seconds.
                           answer.handle = service.begin_session(std::chrono::seconds(asked.word1));
                           return 0;
                       });
}

extern "C" int32_t QWIL_ResetWatchDog(QWIL_SessionRequest *request,
                                      QWIL_ResetWatchDogResponse *response) {
    // Two lambdas share the work: the second notes the reset for qwil_sim_watchdog_resets, the
    // first tries to refresh the session. When a failure is scripted the reset is noted but
    // refresh_watchdog is not called, so the session's watchdog gets no refresh from that call.
    return record_call(
        QWIL_SIM_RESET_WATCHDOG, request, response,
        [](Service &service, auto &asked, auto &) {
            return service.refresh_watchdog(asked.handle) ? 0 : QWIL_SIM_E_SESSION;
        },
        [](Service &service, auto &asked) { service.note_watchdog_reset(asked.handle); });
}

extern "C" int32_t QWIL_EndSession(QWIL_SessionRequest *request,
                                   QWIL_EndSessionResponse *response) {
    return record_call(QWIL_SIM_END_SESSION, request, response,
                       [](Service &service, auto &asked, auto &) {
                           // Checked first so that end_session is only given a handle that is
                           // alive; any other handle is answered with the session error.
                           if (!service.alive(asked.handle)) {
                               return QWIL_SIM_E_SESSION;
                           }
                           service.end_session(asked.handle);
                           return 0;
                       });
}

extern "C" int32_t QWIL_GetPartitionIndexInfo(QWIL_PartitionIndexRequest *request,
                                              QWIL_PartitionIndexResponse *response) {
    return record_call(QWIL_SIM_GET_PARTITION_INDEX_INFO, request, response,
                       [](Service &service, auto &asked, auto &answer) {
                           if (!service.alive(asked.handle)) {
                               return QWIL_SIM_E_SESSION;
                           }
                           // The response is the caller's memory and may hold old bits, so both
                           // words are cleared before bits are ORed in. With no partitions the
                           // answer is two zero words and success.
                           answer.bitmap[0] = answer.bitmap[1] = 0;
                           // Each partition sets one bit: one with bitmap 1 and bit 3 turns
                           // bitmap[1] into 0x0008, and another at bit 0 of the same word makes it
                           // 0x0009. The bitmap member must be 0 or 1, as it indexes the two words
                           // directly.
                           for (const qwil_sim::Partition &partition : service.partitions()) {
                               answer.bitmap[partition.bitmap] |=
                                   static_cast<uint16_t>(1u << partition.bit);
                           }
                           return 0;
                       });
}

extern "C" int32_t QWIL_GetPartitionInfo(QWIL_PartitionInfoRequest *request,
                                         QWIL_PartitionInfoResponse *response) {
    return record_call(QWIL_SIM_GET_PARTITION_INFO, request, response,
                       [](Service &service, auto &asked, auto &answer) {
                           // There are two words of 16 bits, so 0 to 1 and 0 to 15 are the valid
                           // positions. This comes before the session check: a bad position gets
                           // the request error even when the handle is dead too.
                           if (asked.bitmapNumber > 1 || asked.bitNumber > 15) {
                               return QWIL_SIM_E_REQUEST;
                           }
                           if (!service.alive(asked.handle)) {
                               return QWIL_SIM_E_SESSION;
                           }
                           const qwil_sim::Partition *partition =
                               service.find_partition(asked.bitmapNumber, asked.bitNumber);
                           // A valid position with no partition is a separate answer from a bad
                           // one, and the response stays unwritten.
                           if (partition == nullptr) {
                               return QWIL_SIM_E_NOT_FOUND;
                           }
                           // Copies the whole fixed-size field, not a C string, so no terminator
                           // is added if the label fills it.
                           std::memcpy(answer.label, partition->label, sizeof answer.label);
                           answer.size = partition->size;
                           answer.attribute = partition->attribute;
                           return 0;
                       });
}

extern "C" char *QWIL_CheckAndMountPartition(const char *label, int32_t mode) {
    return guarded(static_cast<char *>(nullptr), [&]() -> char * {
        Call call(QWIL_SIM_CHECK_AND_MOUNT);
        call.record_text(call.record().label, sizeof call.record().label, label);
        // The mode is only recorded; mount below is not told about it. The cast wraps negative
        // values, so -1 is recorded as 4294967295.
        call.record().args[0] = static_cast<uint32_t>(mode);
        // The result is a pointer, so the scripted number itself cannot be returned: any scripted
        // value simply becomes null.
        if (call.scripted() || label == nullptr) {
            return nullptr;
        }
        return call.service().mount(label);
    });
}

extern "C" int32_t QWIL_GetMountedPartitions(QWIL_MountedPartition **entries, uint32_t *count) {
    return guarded(QWIL_SIM_E_REQUEST, [&]() -> int32_t {
        Call call(QWIL_SIM_GET_MOUNTED);
        if (call.scripted()) {
            return *call.scripted();
        }
        if (entries == nullptr || count == nullptr) {
            return QWIL_SIM_E_REQUEST;
        }
        // A reference to the service's own list, not a copy. It stays usable here because the Call
        // holds the lock until the lambda returns.
        const std::vector<qwil_sim::Mount> &mounts = call.service().mounts();
        // The list comes from calloc and no pointer to it is kept, so it belongs to the caller,
        // who releases it with free. With nothing mounted, calloc is skipped, since its result for
        // zero elements may or may not be null; the caller then gets a null list, a count of 0 and
        // success.
        auto *list = mounts.empty() ? nullptr
                                    : static_cast<QWIL_MountedPartition *>(std::calloc(
                                          mounts.size(), sizeof(QWIL_MountedPartition)));
        // A null list is an error only if there was something to return. The caller's two outputs
        // are still untouched at this point.
        if (!mounts.empty() && list == nullptr) {
            return QWIL_SIM_E_REQUEST;
        }
        for (size_t i = 0; i < mounts.size(); ++i) {
            std::memcpy(list[i].mountPoint, mounts[i].mount_point, sizeof list[i].mountPoint);
            std::memcpy(list[i].label, mounts[i].label, sizeof list[i].label);
        }
        *entries = list;
        *count = static_cast<uint32_t>(mounts.size());
        return 0;
    });
}

extern "C" int32_t QWIL_CheckAndUnmountPartition(const char *label, char *mountPoint) {
    return guarded(QWIL_SIM_E_REQUEST, [&]() -> int32_t {
        Call call(QWIL_SIM_CHECK_AND_UNMOUNT);
        call.record_text(call.record().label, sizeof call.record().label, label);
        // The mount point is recorded for tests but plays no part in the unmount, which goes by
        // label alone. It may be null.
        call.record_text(call.record().mount_point, sizeof call.record().mount_point, mountPoint);
        if (call.scripted()) {
            return *call.scripted();
        }
        if (label == nullptr) {
            return QWIL_SIM_E_REQUEST;
        }
        return call.service().unmount(label);
    });
}

extern "C" int32_t QWIL_GetSyncTime_Seconds(uint32_t *seconds) {
    return guarded(QWIL_SIM_E_REQUEST, [&]() -> int32_t {
        Call call(QWIL_SIM_GET_SYNC_TIME);
        // Keeps the value the caller passed in, which the answer overwrites further down. Null is
        // recorded as 0, the same as a real 0.
        call.record().args[0] = seconds != nullptr ? *seconds : 0;
        if (call.scripted()) {
            return *call.scripted();
        }
        if (seconds == nullptr) {
            return QWIL_SIM_E_REQUEST;
        }
        *seconds = call.service().sync_time;
        return 0;
    });
}

// command 0 asks for the power state, command 1 sets it to the value at state.
extern "C" int32_t QWIL_SystemPowerState(uint32_t command, uint32_t *state) {
    return guarded(QWIL_SIM_E_REQUEST, [&]() -> int32_t {
        Call call(QWIL_SIM_SYSTEM_POWER_STATE);
        call.record().args[0] = command;
        // Recorded before the command runs, so for command 0 this is what the caller's variable
        // held beforehand, not the power state answered.
        call.record().args[1] = state != nullptr ? *state : 0;
        if (call.scripted()) {
            return *call.scripted();
        }
        // Both commands go through the pointer, one writing and one reading, so null is refused
        // for either.
        if (state == nullptr || command > 1) {
            return QWIL_SIM_E_REQUEST;
        }
        if (command == 0) {
            *state = call.service().power_state;
        } else {
            call.service().power_state = *state;
        }
        return 0;
    });
}

extern "C" int32_t QWIL_DoIPMICmd(uint8_t netfn, uint8_t cmd, const uint8_t *request,
                                  uint32_t request_len, uint8_t *response, uint32_t *response_len) {
    return guarded(QWIL_SIM_E_REQUEST, [&]() -> int32_t {
        Call call(QWIL_SIM_DO_IPMI);
        qwil_sim_record &record = call.record();
        record.args[0] = netfn;
        record.args[1] = cmd;
        // response_len works both ways: on entry it is the room in the response buffer, on success
        // the number of bytes written. The entry value is recorded here, before it is replaced.
        record.args[2] = response_len != nullptr ? *response_len : 0;
        // The recorded length is capped at the record's buffer, so a longer request is kept only
        // in part and its full length is not recorded. A null request counts as length 0.
        record.request_len =
            request != nullptr ? std::min<uint32_t>(request_len, sizeof record.request) : 0;
        if (record.request_len > 0) {
            std::memcpy(record.request, request, record.request_len);
        }
        if (call.scripted()) {
            return *call.scripted();
        }
        // A request may be null if its length is 0, which allows commands without data; the
        // response buffer and its length are required.
        if ((request == nullptr && request_len > 0) || response == nullptr ||
            response_len == nullptr) {
            return QWIL_SIM_E_REQUEST;
        }
        const std::vector<uint8_t> &reply = call.service().ipmi_reply;
        // The reply is cut to the caller's room without an error: a 10-byte reply with room for 4
        // copies 4 bytes, sets the length to 4 and still returns 0.
        const uint32_t length =
            std::min<uint32_t>(static_cast<uint32_t>(reply.size()), *response_len);
        std::memcpy(response, reply.data(), length);
        *response_len = length;
        return 0;
    });
}

#pragma GCC visibility pop
