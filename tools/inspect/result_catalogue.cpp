// The catalogue is plain data, written from the callers' side: what a
// result says happened, and what to look at next (the message the library
// wrote beside it, a tamblirox-inspect command). UEFI statuses that the
// library never gives itself are named too, since sendCommandByGuid hands
// on whatever a protocol library's CMD entry point returns.
#include "result_catalogue.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tbx::inspect {
namespace {

// Flag that marks a UEFI status as an error. Results are handled here as 32 bits, so it is bit 31,
// and a full status is this bit joined with a small code: kErrorBit | 14 is 0x8000000e.
constexpr uint32_t kErrorBit = 0x80000000u;

// One text for a status that a command entry point may return. It stands beside
// EFI_INVALID_PARAMETER in library_statuses() and beside each standard status that catalogue()
// adds, so its wording has to fit whatever status it is shown with.
constexpr const char *kCommandPassesItOn =
    "a protocol library's CMD entry point returned it: the status of the last matching "
    "library's command is handed on unchanged, and that library alone knows why.";

// One text for a partition that could not be had, used under three different results:
// EFI_DEVICE_ERROR for listing and deleting, EFI_ACCESS_DENIED for novra_fopen_1, and the null
// pointer for getNOVRAPartitionRoot and its RO form. A change to the wording shows under all
// three, so it must stay true of each.
constexpr const char *kNoRoot =
    "the partition could not be had after 5 attempts 2 seconds apart (about 10 seconds; the debug "
    "log ends with \"Exit Failure\" and a line \"no root for ...\" that says why). For an NVX0 "
    "label another holder has it read-write, or read-only grants of it are in force, or the "
    "access table cannot be reached: \"tamblirox-inspect grants\" shows who. For other labels "
    "the storage service refused to mount it. A label that does not convert whole to the "
    "process's locale names no partition and fails at once.";

// The standard UEFI error statuses (high bit set, code in the low bits).
struct UefiError {
    // The code without the error bit. catalogue() adds the bit, so a full status such as
    // 0x8000000e must not be entered here.
    uint32_t code;
    // Must begin with "EFI_": parse_result() compares the typed text with name + 4 as well, which
    // drops exactly these four characters and would point past the end of a name shorter than
    // that.
    const char *name;
};
// Holds the codes that library_statuses() describes too (2, 3, 7, 9, 14, 15 and 21). catalogue()
// passes over those, so an entry here need not be taken out when a description is written for it.
// Codes 29 and 30 have no entry: 0x8000001d gets no UEFI meaning, just the storage service's.
constexpr UefiError kUefiErrors[] = {
    {1, "EFI_LOAD_ERROR"},
    {2, "EFI_INVALID_PARAMETER"},
    {3, "EFI_UNSUPPORTED"},
    {4, "EFI_BAD_BUFFER_SIZE"},
    {5, "EFI_BUFFER_TOO_SMALL"},
    {6, "EFI_NOT_READY"},
    {7, "EFI_DEVICE_ERROR"},
    {8, "EFI_WRITE_PROTECTED"},
    {9, "EFI_OUT_OF_RESOURCES"},
    {10, "EFI_VOLUME_CORRUPTED"},
    {11, "EFI_VOLUME_FULL"},
    {12, "EFI_NO_MEDIA"},
    {13, "EFI_MEDIA_CHANGED"},
    {14, "EFI_NOT_FOUND"},
    {15, "EFI_ACCESS_DENIED"},
    {16, "EFI_NO_RESPONSE"},
    {17, "EFI_NO_MAPPING"},
    {18, "EFI_TIMEOUT"},
    {19, "EFI_NOT_STARTED"},
    {20, "EFI_ALREADY_STARTED"},
    {21, "EFI_ABORTED"},
    {22, "EFI_ICMP_ERROR"},
    {23, "EFI_TFTP_ERROR"},
    {24, "EFI_PROTOCOL_ERROR"},
    {25, "EFI_INCOMPATIBLE_VERSION"},
    {26, "EFI_SECURITY_VIOLATION"},
    {27, "EFI_CRC_ERROR"},
    {28, "EFI_END_OF_MEDIA"},
    {31, "EFI_END_OF_FILE"},
    {32, "EFI_INVALID_LANGUAGE"},
    {33, "EFI_COMPROMISED_DATA"},
    {34, "EFI_IP_ADDRESS_CONFLICT"},
    {35, "EFI_HTTP_ERROR"},
};

// The statuses the library gives itself, with their causes.
std::vector<ResultMeaning> library_statuses() {
    // Each entry gives the value twice by hand, as bits for the lookup and as the written text for
    // display, and nothing compares the two: kErrorBit | 14 has to stand beside "0x8000000e". The
    // names given here can be typed by the user, since parse_result() searches them. Several
    // causes may name the same call, as EFI_ABORTED does for novra_fdelete_with_filter.
    return {
        {"UEFI status",
         0,
         "0x00000000",
         "EFI_SUCCESS",
         "success",
         {
             {"sendCommandByGuid", "the last matching library's CMD entry point returned 0."},
             {"novra_fopen_1, novra_GetDirList_1, novra_fdelete_with_filter",
              "the operation was done."},
             {"novra_fdelete_1",
              "the path was formed; whether anything was removed is not reported (a path that "
              "does not exist, or one through a link that leads out of the partition, gives 0 "
              "too: the debug log says \"did not remove\" and why)."},
             {"novra_fclose_1, novra_close_dir_1, novra_umount_1",
              "the stream or directory was closed and the partition given back (the result of "
              "ReleaseCompAccess or of the storage service's unmount)."},
         }},
        {"UEFI status",
         kErrorBit | 2,
         "0x80000002",
         "EFI_INVALID_PARAMETER",
         "an argument is missing or refused",
         {
             {"novra_fclose_1",
              "the label, the stream or the reserved third argument (any pointer but null) is "
              "null; nothing was closed."},
             {"novra_close_dir_1",
              "the directory is null; or the label is null, in which case the directory was "
              "closed but the partition stays held."},
             {"novra_GetDirList_1", "the label or the list's address is null."},
             {"novra_fdelete_1, novra_fdelete_with_filter",
              "the label, the path or the filter is null, or the path holds a \"..\" "
              "component; nothing was touched."},
             {"sendCommandByGuid", kCommandPassesItOn},
         }},
        {"UEFI status",
         kErrorBit | 3,
         "0x80000003",
         "EFI_UNSUPPORTED",
         "the protocol's library takes no passthrough commands",
         {
             {"sendCommandByGuid",
              "the last library whose section carries the GUID has no CMD entry point (its "
              "section in \"/etc/uefi_guid_map\" has no \"CMD\" key); the standard error stream "
              "shows \"lib ... doesn't implement passthru command!\". Earlier matching "
              "libraries may have run the command. Or the CMD entry point returned it."},
         }},
        {"UEFI status",
         kErrorBit | 7,
         "0x80000007",
         "EFI_DEVICE_ERROR",
         "the map file, a protocol library or the partition could not be used",
         {
             {"sendCommandByGuid",
              "\"/etc/uefi_guid_map\" cannot be read or parsed (\"Couldn't open or parse config "
              "file ...!\" after the reader's own message), or a library whose section carries "
              "the GUID cannot be loaded (\"Couldn't open shared lib ...\": the file is missing "
              "or not a shared library, the section has no \"INIT\" key, or an entry point it "
              "names is not exported; \"tamblirox-inspect map\" checks all of these), or "
              "initLinuxEfiLib has not run. Commands already sent to earlier libraries have "
              "run. Or the CMD entry point returned it."},
             {"novra_GetDirList_1, novra_fdelete_1, novra_fdelete_with_filter", kNoRoot},
         }},
        {"UEFI status",
         kErrorBit | 9,
         "0x80000009",
         "EFI_OUT_OF_RESOURCES",
         "memory ran out",
         {
             {"sendCommandByGuid",
              "memory ran out while searching the map file (\"Couldn't allocate memory for "
              "library name!\") or reading a section's entry point names; no library was "
              "loaded for that section. Or the CMD entry point returned it."},
             {"novra_GetDirList_1",
              "memory ran out for a node of the list; the nodes made so far are in the list and "
              "belong to the caller."},
             {"novra_fdelete_1, novra_fdelete_with_filter",
              "memory ran out for the narrow copy of the path or of the filter; nothing was "
              "removed."},
         }},
        {"UEFI status",
         kErrorBit | 14,
         "0x8000000e",
         "EFI_NOT_FOUND",
         "what was asked for is not there, or the request was refused",
         {
             {"sendCommandByGuid",
              "the GUID is null, or no section of \"/etc/uefi_guid_map\" carries it, or the "
              "file has no sections (\"tamblirox-inspect map\" lists the sections and their "
              "GUIDs; \"tamblirox-inspect guid\" converts a GUID to the map's form). Or the CMD "
              "entry point returned it."},
             {"novra_fopen_1",
              "the label, path, mode or stream address is null (this call answers "
              "EFI_NOT_FOUND, not EFI_INVALID_PARAMETER, for these), or the path holds a "
              "\"..\" component: the partition was not asked for. Or the path does not convert "
              "to narrow text in the process's locale, or the partition's root is empty, not "
              "absolute or cannot be opened, or the file cannot be opened with the mode: the "
              "mode is not one the standard stream open takes; for reading, the file does not "
              "exist; a directory on the way is missing; a component of the path is a symbolic "
              "link that is absolute or climbs out of the partition (paths never leave it). "
              "The partition was given back; the debug log says which, after the described "
              "lines."},
             {"novra_GetDirList_1",
              "the partition's root directory cannot be opened (it does not exist, or is not "
              "a directory)."},
         }},
        {"UEFI status",
         kErrorBit | 15,
         "0x8000000f",
         "EFI_ACCESS_DENIED",
         "the partition could not be had",
         {
             {"novra_fopen_1", kNoRoot},
         }},
        {"UEFI status",
         kErrorBit | 21,
         "0x80000015",
         "EFI_ABORTED",
         "a path could not be formed or a removal failed",
         {
             {"novra_GetDirList_1", "the partition's root path is empty or not absolute."},
             {"novra_fdelete_1, novra_fdelete_with_filter",
              "the path (or the filter) does not convert to narrow text in the process's "
              "locale, or the partition's root is empty, not absolute or cannot be opened; "
              "nothing was removed."},
             {"novra_fdelete_with_filter",
              "removing an entry below the path failed, or the path leads out of the partition "
              "through a symbolic link (what was removed before stays removed; nothing outside "
              "the partition is touched)."},
         }},
    };
}

// Covers both ways to be without a registry, before the first initialisation and after the
// teardown. registerCleanupCallback has its own text in the -2 entry, because it gives -2 for a
// registry with no instances as well.
constexpr const char *kNotInitialised =
    "initLinuxEfiLib has not run in this process, or cleanupLinuxEfiLib has torn the registry "
    "down.";

// The results that are not UEFI statuses. The same bits may stand in several families, and each
// entry is kept, since a bare value does not tell which call gave it: 0xFFFFFFFF is in the
// registry, storage session, partition catalogue, partition roots and transfer packets families.
// name is null throughout, so these are found by value and not by name. The null pointer has no
// bits at all, which keeps it apart from the families' 0. The order here is the order in which
// meanings are shown.
std::vector<ResultMeaning> family_results() {
    return {
        {"registry",
         0,
         "0",
         nullptr,
         "success",
         {
             {"getProtocolInstanceByGuid, getProtocolInstanceByGuid2",
              "the instances were handed out, one reference counted for each."},
             {"loadLibrary, addProtocolInstanceToDB, getHandlesFromDatabase, "
              "cleanupLinuxEfiLib, registerCleanupCallback",
              "done."},
         }},
        {"registry",
         0xFFFFFFFFu,
         "-1",
         nullptr,
         "failure",
         {
             {"getProtocolInstanceByGuid, getProtocolInstanceByGuid2",
              "an argument is null; or \"/etc/uefi_guid_map\" cannot be read or parsed "
              "(\"Couldn't open or parse config file ...!\"); or no section carries the GUID "
              "(\"Couldn't find protocol ... in database or in map file!\"); or the section's "
              "library cannot be loaded (\"Couldn't open shared lib ...\": missing, not a "
              "shared library, no \"INIT\" key, an entry point not exported); or INIT or "
              "REFRESH returned a status other than 0 (\"Entry point returned ...\", the status "
              "in hexadecimal: explain it too); or INIT succeeded but registered no instance of "
              "the GUID (\"... Database still doesn't have GUID even after load...\"); or the "
              "protocol's load is in progress further out in this thread, or in a thread that "
              "waits for this one (\"Couldn't wait for protocol ...: its load waits for this "
              "lookup!\": two INIT entry points look each other up); or memory ran out. The "
              "messages are on the standard error stream; \"tamblirox-inspect "
              "map\" checks the file, its libraries and their entry points."},
             {"loadLibrary",
              "initLinuxEfiLib has not run, the path, INIT name or record address is null, the "
              "dynamic loader cannot open the library, or an entry point it names is not "
              "exported."},
             {"addProtocolInstanceToDB", "the GUID is null, or memory ran out."},
             {"getHandlesFromDatabase",
              "no instance of the GUID is registered, or an argument is null."},
             {"cleanupLinuxEfiLib",
              "protocol instances are still registered; nothing was changed. Give every "
              "reference back (freeProtocolInstance) or destroy the instances first."},
             {"registerCleanupCallback",
              "the instance or the callback is null, or the instance is not registered."},
         }},
        {"registry",
         0xFFFFFFFEu,
         "-2",
         nullptr,
         "the registry is not initialised",
         {
             {"addProtocolInstanceToDB, getHandlesFromDatabase, incrementRefCount, getRefCount, "
              "freeProtocolInstance, destroyProtocolInstance, cleanupLinuxEfiLib",
              kNotInitialised},
             {"registerCleanupCallback",
              "the registry is not initialised, or no instance at all is registered."},
         }},
        {"library table",
         1,
         "1",
         nullptr,
         "the library was closed",
         {
             {"unloadLibrary", "its CLEAN entry point ran and the library was closed."},
         }},
        {"library table",
         0,
         "0",
         nullptr,
         "no library matched",
         {
             {"unloadLibrary", "no loaded library has that path or record, or the registry is not "
                               "initialised."},
         }},
        {"library table",
         255,
         "255",
         nullptr,
         "both arguments are null",
         {
             {"unloadLibrary", "neither a path nor a record was given."},
         }},
        {"storage session",
         0,
         "0",
         nullptr,
         "the session is in use",
         {
             {"startNOVRASession", "the caller is now a user of the process's open session."},
             {"endNOVRASession",
              "other users of the session remain, or the storage service ended it."},
         }},
        {"storage session",
         1,
         "1",
         nullptr,
         "refused by the storage service",
         {
             {"startNOVRASession",
              "the storage service refused to open a session, or initLinuxEfiLib has not run; "
              "nothing changed."},
             {"endNOVRASession",
              "there is no registry: initLinuxEfiLib has not run, or cleanupLinuxEfiLib tore "
              "it down (which ends an open session first); nothing was sent to the service. "
              "Or the storage service's answer to the end request was 1."},
         }},
        {"storage session",
         2,
         "2",
         nullptr,
         "the storage is not accessible",
         {
             {"startNOVRASession",
              "the storage service reports a nonzero access state (CheckNovraStatus shows it); "
              "nothing changed. Try again once the storage is ready."},
         }},
        {"storage session",
         0xFFFFFFFFu,
         "-1",
         nullptr,
         "the access state query failed",
         {
             {"CheckNovraStatus", "the storage service did not answer the query."},
         }},
        {"partition catalogue",
         0xFFFFFFFFu,
         "(uint32_t)-1",
         nullptr,
         "memory ran out",
         {
             {"getAllNOVRAPartitions, getNOVRAPartitionByIndex, getNOVRAPartitionByName",
              "memory ran out for the list of partitions. (Any other nonzero result is the "
              "storage service's own code for its refusal.)"},
         }},
        {"partition catalogue",
         0xFFFFFFFEu,
         "(uint32_t)-2",
         nullptr,
         "no such partition",
         {
             {"getNOVRAPartitionByIndex, getNOVRAPartitionByName",
              "the storage service lists no partition with that index or label (letter case "
              "counts); \"tamblirox-inspect partitions\" lists them."},
         }},
        {"partition roots",
         0xFFFFFFFFu,
         "(uint32_t)-1",
         nullptr,
         "nothing is granted or mounted",
         {
             {"umountNOVRAPartition, novra_umount_1, novra_fclose_1, novra_close_dir_1",
              "the list of grants (NVX0 labels) or of the storage service's mounts is empty "
              "(for umountNOVRAPartition and novra_umount_1 also: cannot be had), so there was "
              "nothing to give back: the partition was given back already, or never had "
              "(\"Exiting Unable to find mount point\" in the debug log)."},
         }},
        {"access control",
         0,
         "0",
         nullptr,
         "success",
         {
             {"ReleaseCompAccess", "a grant of the label was given back."},
             {"GetMountedPartitions", "the copy of the grants in force was handed out."},
         }},
        {"access control",
         1,
         "1",
         nullptr,
         "failure",
         {
             {"ReleaseCompAccess, novra_fclose_1, novra_close_dir_1, umountNOVRAPartition",
              "the label is null, or no grant of the label is in force (it was given back "
              "already, or never granted), or another process holds it read-write (\"... is "
              "held read-write by another process, not released\"), or the shared access table "
              "cannot be reached (its semaphore cannot be opened, or its segment found or "
              "attached, or either is open to other users and this process may not repair it: "
              "\"tamblirox-inspect grants\" and the debug log say why)."},
             {"GetMountedPartitions",
              "an argument is null, the shared access table cannot be reached, or memory ran "
              "out."},
         }},
        {"pointer",
         std::nullopt,
         "null",
         nullptr,
         "no path or directory: the call failed or was refused",
         {
             {"GetCompAccess",
              "the label is null or refused (empty, holding \"/\", \".\" or \"..\", or longer "
              "than 7 characters: \"refused partitionLabel\" in the debug log); the access type "
              "is neither 0 nor 1; another process holds the label read-write (\"retry error "
              "file lock\" for read-write, \"Partition has Already locked RW\" for read-only); "
              "read-only grants are in force and read-write was asked (\"Mount failed, already "
              "some one acquired with RO request\"); this process holds it read-write and asked "
              "read-only (\"Partition Already locked\"); all 10 entries of the table are in use "
              "(\"no free entry\"); the lock file's path holds no regular file (\"... is no "
              "regular file\"); the read-only count is at its largest; the table cannot be "
              "reached (see ReleaseCompAccess's 1); or memory ran out. "
              "\"tamblirox-inspect grants\" shows the holders and the table."},
             {"getNOVRAPartitionRoot, getNOVRAPartitionRootRO", kNoRoot},
             {"novra_mkdir_1, novra_open_dir_1",
              "the label or path is null, the path holds a \"..\" component, the partition "
              "could not be had (as for getNOVRAPartitionRoot), its root is empty, not absolute "
              "or cannot be opened, a component of the path is a symbolic link that is "
              "absolute or climbs out of the partition, or the directory cannot be created or "
              "opened; the debug log says which."},
         }},
        {"transfer packets",
         0xFFFFFFFFu,
         "-1",
         nullptr,
         "failure",
         {
             {"CreateNVXReqPkt",
              "an output or the header is null, a body is missing for a nonzero body size, or "
              "the transfer file under \"/var/run/novra\" cannot be made or written (the debug "
              "log gives errno), or memory ran out."},
             {"ReadNVXRespPkt",
              "the packet or the header output is null; or the path it names is not a transfer "
              "file \"/var/run/novra/NVX_data_xfer.*\", or holds no regular file (a FIFO, "
              "say), and is left in place; or the transfer file cannot be opened or read whole "
              "(it is removed all the same); or memory ran out."},
         }},
    };
}

// The storage service's own results, which some calls hand on: the
// catalogue calls its low byte (1 to 255), others all of it, unchanged.
void append_service_codes(uint32_t bits, std::vector<ResultMeaning> &found) {
    // The largest value that the catalogue calls can hand on, as they keep one byte of the
    // service's result. With 255 both entries below are added; with 256 just the second is. The
    // caller has already ruled out 0.
    constexpr uint32_t kLowByte = 0xFF;
    if (bits <= kLowByte) {
        // Written in decimal, unlike the storage service entry below: for 14 this one shows "14"
        // and that one "0x0000000e".
        found.push_back(
            {"partition catalogue",
             bits,
             std::to_string(bits),
             nullptr,
             "the storage service failed the listing",
             {{"getAllNOVRAPartitions, getNOVRAPartitionByIndex, getNOVRAPartitionByName",
               "the low byte of the storage service's result for the query that failed (the "
               "partition index, or a partition's information): its own code, which only the "
               "service explains. \"tamblirox-inspect partitions\" shows it."}}});
    }
    // Added for whatever value comes in, because these calls pass on all 32 bits and the service's
    // codes are not listed here. Even 0x8000000e, which has a UEFI meaning, gets this entry after
    // it.
    found.push_back(
        {"storage service",
         bits,
         query_text({bits}),
         nullptr,
         "the storage service's own result, handed on unchanged",
         {{"endNOVRASession",
           "the last user's end hands on the service's answer to the end request "
           "(QWIL_EndSession): "
           "the service refused to end the session, or it had ended already (its watchdog ran "
           "out). The session is closed on the library's side all the same."},
          {"GetSystemPowerState",
           "the service's result of the power state query (QWIL_SystemPowerState)."},
          {"sendIPMICommand", "the service's result of the IPMI command (QWIL_DoIPMICmd)."},
          {"umountNOVRAPartition, novra_umount_1",
           "for a label that does not begin with \"NVX0\", the service's answer to the unmount "
           "(QWIL_CheckAndUnmountPartition)."}}});
}

// The one list that parse_result() searches by name and meanings_of() by value. It is built at the
// first call and then kept, so the reference stays good for later calls and the strings and
// vectors are made once.
const std::vector<ResultMeaning> &catalogue() {
    // The lambda is called on the spot, so the list can be put together in steps and still be
    // const. The language runs this initialiser once even when threads arrive together; if it
    // throws, for example when memory runs out, the next call starts it again.
    static const std::vector<ResultMeaning> meanings = [] {
        // The described statuses go in first because the loop below looks in this list to see
        // which standard ones still need an entry.
        std::vector<ResultMeaning> all = library_statuses(); // every one a UEFI status
        // Of the 33 standard errors 7 are described already, so 26 are added. With the 8 entries
        // of library_statuses(), which include EFI_SUCCESS, the UEFI part comes to 34.
        for (const UefiError &error : kUefiErrors) {
            // For example, code 26 gives 0x8000001a, the form in which a caller meets
            // EFI_SECURITY_VIOLATION.
            const uint32_t bits = kErrorBit | error.code;
            // Compares the bits and not the family, which is enough while the list holds UEFI
            // statuses alone. Were the other families already in it, an equal value of theirs
            // would keep a standard status out. The search also covers what earlier rounds added,
            // so a code entered twice in the table gets one entry.
            const bool described = std::any_of(all.begin(), all.end(),
                                               [bits](const auto &m) { return m.bits == bits; });
            if (!described) {
                // The written form is derived from the bits here, so it cannot differ from them.
                // error.name points to a string literal and may be kept after the loop.
                all.push_back({"UEFI status",
                               bits,
                               query_text({bits}),
                               error.name,
                               "a standard UEFI status that the library never gives itself",
                               {{"sendCommandByGuid", kCommandPassesItOn}}});
            }
        }
        // Kept in a variable because insert needs begin and end of the same vector; two calls of
        // family_results() would give iterators into two different ones.
        std::vector<ResultMeaning> families = family_results();
        all.insert(all.end(), families.begin(), families.end());
        // The order is now fixed: described UEFI statuses, the remaining standard ones by code,
        // then the other families. meanings_of() keeps it.
        return all;
    }();
    return meanings;
}

// True when the text has at least one character and each is a digit of the base; a base other than
// 16 is taken as decimal. The test for empty text is needed because all_of is true for an empty
// range, which would let a lone "-" pass as a number.
bool all_digits(std::string_view text, int base) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [base](char c) {
        // The character tests are defined for unsigned char values and EOF. Where char is signed,
        // a byte above 0x7f, as in typed UTF-8 text, would otherwise reach them as a negative
        // number.
        const auto byte = static_cast<unsigned char>(c);
        return (base == 16 ? std::isxdigit(byte) : std::isdigit(byte)) != 0;
    });
}

// Gives the number as 32 bits, with a negative one in two's complement: "-2" becomes 0xFFFFFFFE.
// Nothing comes back both for text that is no number and for a number that is too large; just the
// second sets out_of_range. The flag is not cleared here, so the caller must have done that.
std::optional<uint32_t> parse_number(std::string_view text, bool &out_of_range) {
    // One leading minus is taken off here and its effect applied at the end. A second one, as in
    // "--1", stays among the digits and is refused there, as are a plus sign and spaces.
    const bool negative = !text.empty() && text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    int base = 10;
    // More than two characters are required, so "0x" alone keeps its prefix and is then refused
    // for its "x". The prefix has to go before the digits are checked, as "x" is no digit in
    // either base.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    } else if (!all_digits(digits, 10) || digits.size() == 8) {
        // Reached by text with a character that is not a decimal digit, or by exactly eight
        // digits, the minus not counted. So "12" is twelve and "1e" is 30, while "80000014" is
        // 0x80000014 and not eighty million. A word made of the letters a to f is a number too:
        // "bad" is 0xbad. Ten digits, as in "4294967295", stay decimal.
        base = 16; // as "%x" writes it, in "Entry point returned ..."
    }
    // Checks again with the base now settled. strtoull stops quietly at the first character it
    // cannot use, and also takes spaces and signs of its own; past this point it sees digits alone
    // and reads all of them.
    if (!all_digits(digits, base)) {
        return std::nullopt;
    }
    // strtoull needs a terminating NUL, which a string_view does not promise.
    const std::string number(digits);
    // strtoull sets errno when the number overflows but does not clear it on success, so a value
    // left by an earlier call would make a good number look too large.
    errno = 0;
    const unsigned long long value = std::strtoull(number.c_str(), nullptr, base);
    // The limits differ by sign: "-2147483648", the smallest signed 32-bit value, is accepted and
    // "-2147483649" is not; without a sign "4294967295" is the last one accepted. The errno test
    // covers numbers too long even for 64 bits.
    if (errno != 0 || value > (negative ? 0x80000000ull : 0xFFFFFFFFull)) {
        out_of_range = true;
        return std::nullopt;
    }
    // The subtraction is unsigned and wraps, and the cast keeps the low 32 bits: for 1 that is
    // 0xFFFFFFFF, the same bits that the families' -1 entries carry. "-0" gives plain 0.
    return negative ? static_cast<uint32_t>(0u - value) : static_cast<uint32_t>(value);
}

} // namespace

// Also makes the written form of the standard statuses in catalogue() and of the storage service
// entry, so a change of format here changes those too.
std::string query_text(const ResultQuery &query) {
    // No bits means the null pointer, which is not the number 0: that one is shown as
    // "0x00000000".
    if (!query.bits) {
        return "null";
    }
    // Room for "0x", eight hexadecimal digits and the terminating NUL. A 32-bit value does not
    // need more than eight digits, and %08x pads shorter ones, so the text is the same length for
    // each number.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", *query.bits);
    return text;
}

// Tries "null", then the names, then a number. There are two levels of optional in the answer: an
// empty outer one means the text was not understood, while a ResultQuery without bits is a valid
// query for the null pointer.
std::optional<ResultQuery> parse_result(std::string_view text, bool &out_of_range) {
    // Cleared before anything else, because parse_number() can only set it; an old true from the
    // caller would otherwise survive a successful parse.
    out_of_range = false;
    // strcasecmp reads up to a NUL, so it needs a string of its own rather than the view.
    const std::string typed(text);
    if (strcasecmp(typed.c_str(), "null") == 0) {
        return ResultQuery{std::nullopt};
    }
    for (const ResultMeaning &meaning : catalogue()) {
        // Null for the families other than UEFI. The test below must come before the comparisons,
        // as both would read through the pointer.
        const char *name = meaning.name;
        // With or without "EFI_".
        if (name != nullptr &&
            (strcasecmp(typed.c_str(), name) == 0 || strcasecmp(typed.c_str(), name + 4) == 0)) {
            // The value is handed on, not the entry that matched. "not_found" matches the name
            // after its "EFI_" and gives 0x8000000e; "success" gives 0, for which meanings_of()
            // then shows the 0 of the other families as well.
            return ResultQuery{meaning.bits};
        }
    }
    // Passes the caller's flag straight through, so a number that is too large leaves it true and
    // falls to the empty return below.
    if (const std::optional<uint32_t> bits = parse_number(text, out_of_range)) {
        return ResultQuery{bits};
    }
    return std::nullopt;
}

// Gives copies, which the caller may change without touching the shared catalogue. The list has at
// least one entry for any query: a nonzero value gets the storage service entry if nothing else,
// and 0 and null have entries in the catalogue. For 5 it holds two, "partition catalogue" and
// "storage service".
std::vector<ResultMeaning> meanings_of(const ResultQuery &query) {
    std::vector<ResultMeaning> found;
    for (const ResultMeaning &meaning : catalogue()) {
        // Compares two optionals: empty equals empty, and empty does not equal 0. So "null" finds
        // the pointer entry alone, and 0 finds the five success or no-match entries but not the
        // pointer.
        if (meaning.bits == query.bits) {
            found.push_back(meaning);
        }
    }
    // The first half guards the dereference in the second. 0 is left out because the texts added
    // here speak of a query that failed or a request that was refused.
    if (query.bits && *query.bits != 0) {
        append_service_codes(*query.bits, found);
    }
    return found;
}

} // namespace tbx::inspect
