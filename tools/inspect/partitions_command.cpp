// tamblirox-inspect partitions: the storage service's partition catalogue,
// listed in a session that this command opens and ends itself. The listing
// runs in a child process that hands its results back through a pipe, so a
// service that does not answer holds up only the child, which is ended at
// the timeout.
#include "commands.h"
#include "json_writer.h"
#include "printable_text.h"
#include "tamblirox.h"
#include "text_table.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tbx::inspect {
namespace {

// The registry's state (the session's lock among it) for the command's run.
class LibraryState {
  public:
    LibraryState() { initLinuxEfiLib(); }
    ~LibraryState() { cleanupLinuxEfiLib(); }
    LibraryState(const LibraryState &) = delete;
    LibraryState &operator=(const LibraryState &) = delete;
};

// Ties the session to a scope and keeps the opening result, which both the destructor and the
// failure message need.
class Session {
  public:
    Session() : result_(startNOVRASession(nullptr)) {}
    ~Session() {
        // Only a 0 result made this command a user of the session. After any other result there is
        // no use to give back, so the end call is left out.
        if (result_ == 0) {
            endNOVRASession();
        }
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    [[nodiscard]] uint32_t result() const { return result_; }

  private:
    uint32_t result_;
};

// Lets unique_ptr release the list with free() in place of its default delete. The whole list is
// one block, so one call releases every record.
struct FreeList {
    void operator()(PartitionRecord *list) const { std::free(list); }
};

// What the listing gave: the start's result, the listing's, the records.
struct Listing {
    bool answered = false; // false: the service did not answer in time
    std::string error;     // why the listing could not be run, if it could not
    uint32_t session = 0;
    uint32_t listing = 0;
    std::vector<PartitionRecord> records;

    [[nodiscard]] bool listed() const {
        return answered && error.empty() && session == 0 && listing == 0;
    }
};

// In the child: lists, and writes both results, the count and the records.
void list_into(int fd) {
    const LibraryState library;
    uint32_t results[2] = {0, 0};
    uint8_t count = 0;
    std::unique_ptr<PartitionRecord, FreeList> list;
    {
        const Session session;
        results[0] = session.result();
        if (session.result() == 0) {
            PartitionRecord *records = nullptr;
            results[1] = getAllNOVRAPartitions(&count, &records);
            if (results[1] == 0) {
                list.reset(records);
            } else {
                count = 0;
            }
        }
    }
    std::vector<unsigned char> bytes(sizeof results + 1 + count * sizeof(PartitionRecord));
    std::memcpy(bytes.data(), results, sizeof results);
    bytes[sizeof results] = count;
    if (count > 0) {
        std::memcpy(bytes.data() + sizeof results + 1, list.get(), count * sizeof(PartitionRecord));
    }
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0 && errno != EINTR) {
            return;
        }
        done += written > 0 ? static_cast<std::size_t>(written) : 0;
    }
}

// Reads fd to its end within the deadline; false when time ran out.
bool read_all(int fd, std::chrono::steady_clock::time_point deadline,
              std::vector<unsigned char> &bytes) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled == 0) {
            return false;
        }
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return true;
        }
        unsigned char buffer[4096];
        const ssize_t length = read(fd, buffer, sizeof buffer);
        if (length == 0 || (length < 0 && errno != EINTR)) {
            return true;
        }
        bytes.insert(bytes.end(), buffer, buffer + std::max<ssize_t>(length, 0));
    }
}

// Lists in a child process, waiting at most timeout for it.
Listing list_partitions(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Listing listing;
    int pipe_fds[2];
    listing.answered = true;
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        listing.error = std::strerror(errno);
        return listing;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        listing.error = std::strerror(errno);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return listing;
    }
    if (child == 0) {
        close(pipe_fds[0]);
        list_into(pipe_fds[1]);
        _exit(0);
    }
    close(pipe_fds[1]);
    std::vector<unsigned char> bytes;
    listing.answered = read_all(pipe_fds[0], deadline, bytes);
    close(pipe_fds[0]);
    if (!listing.answered) {
        kill(child, SIGKILL);
    }
    while (waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
    }
    uint32_t results[2];
    if (!listing.answered) {
        return listing;
    }
    if (bytes.size() < sizeof results + 1) {
        listing.error = "it ended without an answer";
        return listing;
    }
    std::memcpy(results, bytes.data(), sizeof results);
    listing.session = results[0];
    listing.listing = results[1];
    const std::size_t count = std::min<std::size_t>(
        bytes[sizeof results], (bytes.size() - sizeof results - 1) / sizeof(PartitionRecord));
    listing.records.resize(count);
    if (count > 0) {
        std::memcpy(listing.records.data(), bytes.data() + sizeof results + 1,
                    count * sizeof(PartitionRecord));
    }
    return listing;
}

// A label as the catalogue gives it: one character per byte of the
// service's answer.
std::string label_text(const wchar_t (&label)[7]) {
    // A label that fills all seven elements has no terminator, so the array's bound ends the loop
    // as well as the NUL does.
    std::string text;
    for (const wchar_t c : label) {
        if (c == L'\0') {
            break;
        }
        // Only the low eight bits survive: 0xE9 becomes the single byte E9, which is not UTF-8 by
        // itself. Callers that print the label must therefore escape it.
        text += static_cast<char>(static_cast<unsigned char>(c));
    }
    return text;
}

std::string failure_text(const Listing &result, std::chrono::milliseconds timeout) {
    const uint32_t session = result.session;
    const uint32_t listing = result.listing;
    if (!result.answered) {
        return "the storage service did not answer within " + std::to_string(timeout.count()) +
               " ms";
    }
    if (!result.error.empty()) {
        return "the listing could not be run: " + result.error;
    }
    if (session == 1) {
        return "the storage service refused a session";
    }
    if (session == 2) {
        return "the storage is not accessible now";
    }
    if (session != 0) {
        return "the session could not be opened (code " + std::to_string(session) + ")";
    }
    if (listing == static_cast<uint32_t>(-1)) {
        return "no memory for the partition list";
    }
    char text[64];
    std::snprintf(text, sizeof text, "the storage service failed the listing (code 0x%02x)",
                  listing);
    return text;
}

std::string attribute_text(uint8_t attribute) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", attribute);
    return text;
}

} // namespace

int run_partitions(const Options &options, std::FILE *out, std::FILE *err) {
    const std::chrono::milliseconds timeout = options.timeout.value_or(kPartitionsTimeout);
    const Listing listing = list_partitions(timeout);
    const bool listed = listing.listed();
    if (options.json) {
        JsonWriter json(out);
        json.begin_object();
        json.field("listed", listed);
        if (!listed) {
            json.field("error", failure_text(listing, timeout));
        }
        json.key("partitions");
        json.begin_array();
        for (const PartitionRecord &record : listing.records) {
            json.begin_object();
            json.field("index", record.index);
            json.field("label", label_text(record.label));
            json.field("size", record.size);
            json.field("attribute", record.attribute);
            json.end_object();
        }
        json.end_array();
        json.end_object();
    } else if (!listed) {
        std::fprintf(err, "tamblirox-inspect: partitions: %s\n",
                     failure_text(listing, timeout).c_str());
    } else {
        std::fprintf(out, "Partitions: %zu\n", listing.records.size());
        if (!listing.records.empty()) {
            TextTable table({"INDEX", "LABEL", "SIZE (BYTES)", "ATTRIBUTE"});
            for (const PartitionRecord &record : listing.records) {
                table.add_row({std::to_string(record.index), printable(label_text(record.label)),
                               std::to_string(record.size), attribute_text(record.attribute)});
            }
            table.write(out, 2);
        }
    }
    return listed ? 0 : 1;
}

} // namespace tbx::inspect
