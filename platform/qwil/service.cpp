// The simulated storage service: sessions expire when their watchdog is not
// reset in time, partitions come from a text file, and mounting moves a
// partition's content directory to the mount point it reports.
#include "service.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <new>
#include <pthread.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qwil_sim {
namespace {

// Keeps the service's state in one object: call counters with scripted failures, sessions,
// partitions and mounts. A partition is found by bitmap and bit, a mount by lower-case label, and
// mount() ties the two by comparing lowered labels. Partition content is moved, not copied:
// mounting and unmounting rename its directory between store and mnt under root_. Nothing here
// locks, so the caller's mutex must also cover its use of the pointers the find functions hand
// out.
constexpr auto kDefaultWatchdogTimeout = std::chrono::seconds(10);

// Creates one level only, so callers go from the root downwards; a directory left by an earlier
// mount counts as success.
bool make_directory(const std::string &path) {
    return mkdir(path.c_str(), 0775) == 0 || errno == EEXIST;
}

// A label the stand-in can keep a directory for.
bool usable_label(const std::string &label) {
    // The label becomes one path component under store and mnt, so a slash or a dot name would
    // lead to another directory.
    return !label.empty() && label != "." && label != ".." && label.find('/') == std::string::npos;
}

// A child forked inside a call: gone at once, as a helper that is executed.
bool fork_and_reap() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) == -1 && errno == EINTR) {
    }
    return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Unmounting moves the content back to its store.
bool move_back(const Mount &mount) {
    return rename(mount.mount_point, mount.store.c_str()) == 0;
}

} // namespace

std::string lower_label(const char *text, size_t max) {
    std::string label(text, strnlen(text, max));
    for (char &c : label) {
        // tolower is undefined for most negative values, which a plain char can hold for bytes
        // above 0x7F.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return label;
}

Service &Service::instance() {
    static Service service;
    return service;
}

Service::Service() {
    pthread_atfork(nullptr, nullptr, [] { Service::instance().renew_in_child(); });
    const char *root = std::getenv("QWIL_SIM_ROOT");
    root_ = root != nullptr && root[0] != '\0' ? root : "/run/qwil";
    reset();
}

std::optional<int32_t> Service::count_call(qwil_sim_call call) {
    CallState &state = calls_[call];
    const uint32_t number = ++state.count;
    state.last.count = number;
    // Numbers start at 1, so the cleared range [0, 0) matches no call.
    if (number >= state.fail_from && number < state.fail_to) {
        return state.fail_result;
    }
    return std::nullopt;
}

void Service::script_failure(qwil_sim_call call, uint32_t first, uint32_t count, int32_t result) {
    CallState &state = calls_[call];
    if (count == 0 || first == 0) {
        state.fail_from = state.fail_to = 0;
        return;
    }
    // Counted from the calls already made: after 5 calls, first 1 and count 2 give the range [6,
    // 8), so calls 6 and 7 fail.
    state.fail_from = state.count + first;
    // The end is capped where the sum would wrap round to a small number and leave the range
    // empty.
    state.fail_to = count == QWIL_SIM_ALWAYS || state.fail_from > UINT32_MAX - count
                        ? UINT32_MAX
                        : state.fail_from + count;
    state.fail_result = result;
}

void Service::renew_in_child() {
    // The old objects are left as they are: their waiters are not here.
    new (&mutex) std::mutex;
    new (&called) std::condition_variable;
    new (&let_go) std::condition_variable;
}

void Service::hold(qwil_sim_call call, bool held) {
    calls_[call].held = held;
    if (!held) {
        let_go.notify_all();
    }
}

void Service::before_answer(qwil_sim_call call, std::unique_lock<std::mutex> &lock) {
    CallState &state = calls_[call];
    if (state.held) {
        called.notify_all(); // the call is counted: tests may see it waiting
        let_go.wait(lock, [&] { return !state.held; });
    }
    if (state.forks_left > 0) {
        if (state.forks_left != QWIL_SIM_ALWAYS) {
            --state.forks_left;
        }
        lock.unlock();
        const bool reaped = fork_and_reap();
        lock.lock();
        forked_children_ += reaped ? 1 : 0;
    }
}

void Service::reset() {
    for (const Mount &mount : mounts_) {
        if (mount.real) {
            move_back(mount);
        }
    }
    mounts_.clear();
    calls_ = {};
    let_go.notify_all();
    forked_children_ = 0;
    sessions_.clear();
    resets_.clear();
    access_state = 0;
    power_state = 0;
    sync_time = static_cast<uint32_t>(std::time(nullptr));
    ipmi_reply.assign(1, 0x00);
    partitions_.clear();
    if (const char *path = std::getenv("QWIL_SIM_PARTITIONS"); path != nullptr) {
        if (!load_partitions(path)) {
            std::fprintf(stderr, "qwil: cannot read the partition list %s\n", path);
        }
    }
}

uint16_t Service::begin_session(Clock::duration timeout) {
    // After 0xFFFF the counter wraps to 0, which is skipped, and the next handle is 1.
    uint16_t handle = next_handle_++;
    if (handle == 0) {
        handle = next_handle_++;
    }
    sessions_[handle] = {Clock::now(), timeout.count() > 0 ? timeout : kDefaultWatchdogTimeout};
    return handle;
}

bool Service::alive(uint16_t handle) {
    const auto session = sessions_.find(handle);
    if (session == sessions_.end()) {
        return false;
    }
    // No timer runs here: expiry is noticed when the handle is next asked about. A session exactly
    // as old as its timeout still lives.
    if (Clock::now() - session->second.last_reset > session->second.timeout) {
        sessions_.erase(session);
        return false;
    }
    return true;
}

void Service::note_watchdog_reset(uint16_t handle) {
    const auto since_boot = Clock::now().time_since_epoch();
    resets_.push_back(
        {static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(since_boot).count()),
         handle});
}

bool Service::refresh_watchdog(uint16_t handle) {
    // Checked first because the index below would create a session for an unknown handle.
    if (!alive(handle)) {
        return false;
    }
    sessions_[handle].last_reset = Clock::now();
    return true;
}

const Partition *Service::find_partition(uint8_t bitmap, uint8_t bit) const {
    const auto found =
        std::find_if(partitions_.begin(), partitions_.end(),
                     [&](const Partition &p) { return p.bitmap == bitmap && p.bit == bit; });
    return found == partitions_.end() ? nullptr : &*found;
}

bool Service::add_partition(uint8_t bitmap, uint8_t bit, const char *label, uint16_t size,
                            uint8_t attribute) {
    // The label check covers the first six bytes, since no more are stored: abcdef/x passes as
    // abcdef.
    if (bitmap > 1 || bit > 15 || label == nullptr || find_partition(bitmap, bit) != nullptr ||
        !usable_label(lower_label(label, 6))) {
        return false;
    }
    Partition partition{bitmap, bit, {}, size, attribute};
    std::memcpy(partition.label, label, strnlen(label, sizeof partition.label));
    partitions_.push_back(partition);
    return true;
}

bool Service::load_partitions(const char *path) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        unsigned bitmap = 0;
        unsigned bit = 0;
        std::string label;
        unsigned size = 0;
        unsigned attribute = 0;
        if (!(fields >> bitmap)) {
            continue; // blank or comment line
        }
        // Ranges are checked before the casts, which would turn a bitmap of 256 into 0. A refused
        // line is reported and reading goes on.
        if (!(fields >> bit >> label >> size >> attribute) || bitmap > 1 || bit > 15 ||
            size > 0xFFFF || attribute > 0xFF ||
            !add_partition(static_cast<uint8_t>(bitmap), static_cast<uint8_t>(bit), label.c_str(),
                           static_cast<uint16_t>(size), static_cast<uint8_t>(attribute))) {
            std::fprintf(stderr, "qwil: %s: partition line not used: %s\n", path, line.c_str());
        }
    }
    return true;
}

Mount *Service::find_mount(const std::string &key) {
    const auto found =
        std::find_if(mounts_.begin(), mounts_.end(), [&](const Mount &m) { return m.key == key; });
    return found == mounts_.end() ? nullptr : &*found;
}

char *Service::mount(const char *label) {
    const std::string key = lower_label(label, 16);
    // Partitions whose label begins with nvx0 belong to the library's own
    // access control, not to the service.
    if (key.empty() || key.rfind("nvx0", 0) == 0) {
        return nullptr;
    }
    // A repeated mount shares the entry and adds a user, but not when the path copy fails, as the
    // caller then gets no path.
    if (Mount *mounted = find_mount(key); mounted != nullptr) {
        char *path = strdup(mounted->mount_point);
        mounted->users += path != nullptr ? 1 : 0;
        return path;
    }
    const bool known = std::any_of(partitions_.begin(), partitions_.end(), [&](const Partition &p) {
        return lower_label(p.label, sizeof p.label) == key;
    });
    Mount entry{{}, {}, key, root_ + "/store/" + key, 1, true};
    const std::string mount_point = root_ + "/mnt/" + key;
    if (!known || mount_point.size() >= sizeof entry.mount_point) {
        return nullptr;
    }
    std::memcpy(entry.label, key.data(), std::min(key.size(), sizeof entry.label));
    std::memcpy(entry.mount_point, mount_point.c_str(), mount_point.size() + 1);
    // Everything that can fail for memory comes before the content moves.
    mounts_.reserve(mounts_.size() + 1);
    const std::string stores = root_ + "/store";
    const std::string mount_points = root_ + "/mnt";
    char *path = strdup(mount_point.c_str());
    // The rename comes last, so an earlier failure leaves the content in its store. A partition
    // without a store directory gets an empty one.
    if (path == nullptr || !make_directory(root_) || !make_directory(stores) ||
        !make_directory(mount_points) || !make_directory(entry.store) ||
        rename(entry.store.c_str(), mount_point.c_str()) != 0) {
        std::free(path);
        return nullptr;
    }
    mounts_.push_back(std::move(entry));
    return path;
}

int32_t Service::unmount(const char *label) {
    const std::string key = lower_label(label, 16);
    Mount *found = find_mount(key);
    if (found == nullptr) {
        return QWIL_SIM_E_NOT_FOUND;
    }
    // With two users the first unmount just lowers the count to 1; the second moves the content.
    if (found->users > 1) {
        found->users--;
        return 0;
    }
    // When the move fails the entry stays, so the label still counts as mounted and unmounting can
    // be tried again.
    if (found->real && !move_back(*found)) {
        return QWIL_SIM_E_BUSY;
    }
    mounts_.erase(mounts_.begin() + (found - mounts_.data()));
    return 0;
}

} // namespace qwil_sim
