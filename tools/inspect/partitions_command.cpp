// tamblirox-inspect partitions: the storage service's partition catalogue,
// listed in a session that this command opens and ends itself.
#include "commands.h"
#include "json_writer.h"
#include "printable_text.h"
#include "tamblirox.h"
#include "text_table.h"

#include <cstdlib>
#include <memory>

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

// The session is judged first because the listing code stays 0 when no session was opened. Call it
// only after a failure: two zeros would yield a message with code 0x00.
std::string failure_text(uint32_t session, uint32_t listing) {
    if (session == 1) {
        return "the storage service refused a session";
    }
    if (session == 2) {
        return "the storage is not accessible now";
    }
    if (session != 0) {
        return "the session could not be opened (code " + std::to_string(session) + ")";
    }
    // This value means that memory ran out, so it is singled out before the remaining codes are
    // blamed on the service.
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
    // Locals are destroyed in reverse order: the session ends, the list is freed, and the registry
    // is torn down last. Moving this line below the session would open the session without a
    // registry.
    const LibraryState library;
    uint32_t listing = 0;
    uint8_t count = 0;
    std::unique_ptr<PartitionRecord, FreeList> list;
    const Session session;
    if (session.result() == 0) {
        PartitionRecord *records = nullptr;
        listing = getAllNOVRAPartitions(&count, &records);
        if (listing == 0) {
            list.reset(records);
        }
    }
    // Both results are needed, since a refused session leaves listing at its initial 0.
    const bool listed = session.result() == 0 && listing == 0;
    if (options.json) {
        JsonWriter json(out);
        json.begin_object();
        json.field("listed", listed);
        if (!listed) {
            json.field("error", failure_text(session.result(), listing));
        }
        // The array is written even after a failure, when it is empty, so a reader of the JSON
        // finds the key in either case.
        json.key("partitions");
        json.begin_array();
        // count is at most 255, so i can reach it and stop without wrapping to 0.
        for (uint8_t i = 0; listed && i < count; ++i) {
            const PartitionRecord &record = list.get()[i];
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
                     failure_text(session.result(), listing).c_str());
    } else {
        std::fprintf(out, "Partitions: %u\n", static_cast<unsigned>(count));
        if (count > 0) {
            TextTable table({"INDEX", "LABEL", "SIZE (BYTES)", "ATTRIBUTE"});
            for (uint8_t i = 0; i < count; ++i) {
                const PartitionRecord &record = list.get()[i];
                table.add_row({std::to_string(record.index), printable(label_text(record.label)),
                               std::to_string(record.size), attribute_text(record.attribute)});
            }
            table.write(out, 2);
        }
    }
    // An empty catalogue still counts as listed and gives exit status 0.
    return listed ? 0 : 1;
}

} // namespace tbx::inspect
