// Partition roots: which label goes where and in which form, the retries
// of a refused root request, unmounting and finding a granted mount point.
#include "partition_fixture.h"

#include <cstdlib>
#include <cstring>

namespace tbx::test {
namespace {

using PartitionRootTest = PartitionTest;
using testing::ElementsAre;

// The tests ask for roots, give them back with umountNOVRAPartition, and compare three records of
// what happened: the grant table copied by grants(), the simulator's latest call read by
// last_call(), and the captured log. A returned root is a string the test must free, but freeing
// it does not end the hold, so the partition must be released too or the fixture's tear-down
// fails. Refusals come from a second holder of the grant or from simulated call failures, and the
// counted pauses show how many retries followed.
std::vector<AccessControlEntry> grants() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(GetMountedPartitions(&entries, &count), 0);
    std::vector<AccessControlEntry> copy(entries, entries + count);
    std::free(entries);
    return copy;
}

// The record starts zeroed, so a field the simulator does not fill reads as zero or empty.
qwil_sim_record last_call(qwil_sim_call call) {
    qwil_sim_record record{};
    qwil_sim_last_call(call, &record);
    return record;
}

TEST_F(PartitionRootTest, nvx0_labels_are_granted_read_write_under_the_lowered_label) {
    for (const wchar_t *label : {L"NVX025", L"NVX001", L"NVX0AB"}) {
        SCOPED_TRACE(testing::Message() << label);
        char lowered[8] = {};
        // At most 7 bytes go into an array of 8 zeroes, so the text stays terminated. "NVX0AB"
        // becomes "nvx0ab" after the loop below.
        std::wcstombs(lowered, label, 7);
        for (char &c : lowered) {
            c = static_cast<char>(std::tolower(c));
        }
        char *root = getNOVRAPartitionRoot(label);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(std::string(root), std::string("/mmc1/") + lowered);
        std::free(root);

        const std::vector<AccessControlEntry> table = grants();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_STREQ(table[0].partitionLabel, lowered);
        EXPECT_EQ(table[0].accessType, 1u);
        EXPECT_TRUE(path_exists(std::string("/mmc1/") + lowered + ".img.lck"));
        // Releasing inside the loop keeps the table at one entry for the next label.
        EXPECT_EQ(umountNOVRAPartition(label), 0u);
    }
    // Labels starting with NVX0 are settled by the access control alone, and the storage service
    // is not asked.
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_CHECK_AND_MOUNT), 0u);
}

TEST_F(PartitionRootTest, other_labels_go_to_the_service_lowered_and_cut_to_7) {
    struct Case {
        const wchar_t *label;
        const char *asked;
        bool mounted;
    };
    // The choice is made on the label as given, before it is lowered: "nvx025" goes to the service
    // although "NVX025" would be granted. "CFG001XYZ" is cut to "cfg001x", which the simulator
    // does not know, so it fails instead of reaching CFG001.
    const Case cases[] = {
        {L"CFG001", "cfg001", true},      {L"cfg001", "cfg001", true},
        {L"CFG001XYZ", "cfg001x", false}, {L"nvx025", "nvx025", false},
        {L"NVX125", "nvx125", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asked);
        reset_sleep_counts();
        char *root = getNOVRAPartitionRoot(c.label);
        EXPECT_EQ(root != nullptr, c.mounted);
        const qwil_sim_record mount = last_call(QWIL_SIM_CHECK_AND_MOUNT);
        EXPECT_STREQ(mount.label, c.asked);
        EXPECT_EQ(mount.args[0], 1u);
        EXPECT_TRUE(grants().empty());
        if (root != nullptr) {
            EXPECT_STREQ(root, "/run/qwil/mnt/cfg001");
            std::free(root);
            EXPECT_EQ(umountNOVRAPartition(c.label), 0u);
        } else {
            // A label the service does not know is tried as often as any other refusal, with a
            // pause after each of the five attempts. The counts are reset for each case so that
            // these do not add up.
            EXPECT_EQ(retry_pauses(), 5u);
        }
    }
}

TEST_F(PartitionRootTest, read_only_root_is_a_read_only_grant_or_the_same_mount) {
    char *granted = getNOVRAPartitionRootRO(L"NVX025");
    ASSERT_NE(granted, nullptr);
    EXPECT_STREQ(granted, "/mmc1/nvx025");
    std::free(granted);
    ASSERT_EQ(grants().size(), 1u);
    // The grant table shows 0 for read-only access, where a read-write root shows 1.
    EXPECT_EQ(grants()[0].accessType, 0u);
    EXPECT_EQ(umountNOVRAPartition(L"NVX025"), 0u);

    char *read_write = getNOVRAPartitionRoot(L"CFG001");
    const qwil_sim_record read_write_call = last_call(QWIL_SIM_CHECK_AND_MOUNT);
    EXPECT_EQ(umountNOVRAPartition(L"CFG001"), 0u);
    char *read_only = getNOVRAPartitionRootRO(L"CFG001");
    const qwil_sim_record read_only_call = last_call(QWIL_SIM_CHECK_AND_MOUNT);
    // read_write is still valid after its partition was unmounted, because the string belongs to
    // the caller. It is freed only after this comparison.
    EXPECT_STREQ(read_only, read_write);
    EXPECT_STREQ(read_only_call.label, read_write_call.label);
    EXPECT_EQ(read_only_call.args[0], read_write_call.args[0]);
    std::free(read_write);
    std::free(read_only);
    EXPECT_EQ(umountNOVRAPartition(L"CFG001"), 0u);
    // Three roots were requested but only one of them read-write, so a count of 1 shows that the
    // read-only requests log no such line.
    EXPECT_EQ(logged_count("Accessing"), 1u) << "only the read-write root says so";
}

// This Part's own messages, without the access control's.
std::vector<std::string> root_messages() {
    std::vector<std::string> own;
    for (const std::string &message : logged()) {
        // rfind with position 0 can match only at the start, so a message that merely mentions the
        // file name further on is left out.
        if (message.rfind("partition_roots.cpp.", 0) == 0) {
            own.push_back(message);
        }
    }
    return own;
}

TEST_F(PartitionRootTest, root_request_and_unmount_log_their_steps) {
    char *root = getNOVRAPartitionRoot(L"NVX025");
    std::free(root);
    EXPECT_EQ(umountNOVRAPartition(L"NVX025"), 0u);
    const std::string root_at = "partition_roots.cpp.#.getNOVRAPartitionRoot: ";
    const std::string unmount_at = "partition_roots.cpp.#.umountNOVRAPartition: ";
    EXPECT_THAT(
        root_messages(),
        ElementsAre(root_at + "getNOVRAPartitionRoot: Entering NVX025 SUCCESS\n",
                    root_at + "Accessing NVX025\n",
                    root_at + "getNOVRAPartitionRoot: Exit NVX025 SUCCESS\n",
                    unmount_at + "umountNOVRAPartition: Entering NVX025 SUCCESS\n",
                    unmount_at + "umountNOVRAPartition: Found the mountPoint /mmc1/nvx025\n",
                    unmount_at + "umountNOVRAPartition: Exiting NVX025 SUCCESS\n"));
    // This loop covers every captured message, the access control's included, not just those
    // picked by root_messages().
    for (std::size_t i = 0; i < quordlog_capture_count(); ++i) {
        EXPECT_EQ(quordlog_capture_level(i), 4);
        EXPECT_EQ(quordlog_capture_module(i), 31);
    }
}

TEST_F(PartitionRootTest, third_attempt_succeeds_after_two_pauses) {
    struct Case {
        const wchar_t *label;
        void (*refuse_twice)(); // the first two attempts are refused
        const char *root;
        const char *attempt_line; // logged at every attempt
    };
    const Case cases[] = {
        {L"NVX025",
         [] {
             // Another holder keeps NVX025 read-only until the second pause.
             char *other = GetCompAccess("nvx025", nullptr, 0);
             // A failed assertion returns from this lambda only, and the test body goes on to the
             // root request.
             ASSERT_NE(other, nullptr);
             std::free(other);
             // The release happens during the second pause: attempts one and two are refused, and
             // the third finds the grant free. Releasing at the first pause would leave only one
             // refusal and break the counts below.
             on_retry_pause([](std::size_t pause) {
                 if (pause == 2) {
                     EXPECT_EQ(ReleaseCompAccess("nvx025", nullptr), 0);
                 }
             });
         },
         "/mmc1/nvx025", "getNOVRAPartitionRoot: Accessing NVX025\n"},
        {L"CFG001", [] { qwil_sim_fail_calls(QWIL_SIM_CHECK_AND_MOUNT, 1, 2, 0); },
         "/run/qwil/mnt/cfg001", "getNOVRAPartitionRoot: Accessing Novra partition\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.label);
        reset_sleep_counts();
        c.refuse_twice();
        // The log is cleared after the refusals are arranged, so that messages from taking the
        // other hold are not searched.
        quordlog_capture_clear();
        char *root = getNOVRAPartitionRoot(c.label);
        EXPECT_STREQ(root, c.root);
        std::free(root);
        EXPECT_EQ(retry_pauses(), 2u);
        // Two refusals with a pause after each, then the success, make three attempt lines but two
        // pauses.
        EXPECT_EQ(logged_count(c.attempt_line), 3u);
        EXPECT_EQ(umountNOVRAPartition(c.label), 0u);
    }
}

TEST_F(PartitionRootTest, five_refused_attempts_give_null_after_five_pauses) {
    // The other holder has read-write access, which shuts out readers as well as writers, so both
    // NVX025 cases are refused. The read-only hold in the test above refuses only a read-write
    // request.
    char *other = GetCompAccess("nvx025", nullptr, 1);
    ASSERT_NE(other, nullptr);
    std::free(other);
    const std::string granted_why = "the access control refused the grant at every attempt\n";
    const std::string mounted_why = "the storage service gave no mount point at any attempt\n";
    struct Case {
        const wchar_t *label;
        bool read_only;
        std::string described; // the last described line, then ours with the reason
        std::string reason;
    };
    const Case cases[] = {
        {L"NVX025", false, "getNOVRAPartitionRoot: Exit Failure\n",
         "getNOVRAPartitionRoot: no root for NVX025: " + granted_why},
        {L"NVX025", true, "getNOVRAPartitionRootRO: Exit NULL Failure\n",
         "getNOVRAPartitionRootRO: no root for NVX025: " + granted_why},
        {L"CFG001", false, "getNOVRAPartitionRoot: Exit Failure\n",
         "getNOVRAPartitionRoot: no root for CFG001: " + mounted_why},
        {L"CFG001", true, "getNOVRAPartitionRootRO: Exit NULL Failure\n",
         "getNOVRAPartitionRootRO: no root for CFG001: " + mounted_why},
    };
    qwil_sim_fail_calls(QWIL_SIM_CHECK_AND_MOUNT, 1, QWIL_SIM_ALWAYS, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << (c.read_only ? " read-only" : ""));
        reset_sleep_counts();
        quordlog_capture_clear();
        EXPECT_EQ(c.read_only ? getNOVRAPartitionRootRO(c.label) : getNOVRAPartitionRoot(c.label),
                  nullptr);
        // The fifth refusal is followed by a pause too, so a failed request waits five times, not
        // four.
        EXPECT_EQ(retry_pauses(), 5u);
        const std::vector<std::string> own = root_messages();
        // Stops the test before end() - 2 below could reach in front of a list that is too short.
        ASSERT_GE(own.size(), 2u);
        const std::string at =
            std::string("partition_roots.cpp.#.") +
            (c.read_only ? "getNOVRAPartitionRootRO: " : "getNOVRAPartitionRoot: ");
        EXPECT_THAT(std::vector<std::string>(own.end() - 2, own.end()),
                    ElementsAre(at + c.described, at + c.reason));
    }
    // The two CFG001 cases make five attempts each. The two NVX025 cases add nothing, as they do
    // not reach the service.
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_CHECK_AND_MOUNT), 10u);
    EXPECT_EQ(ReleaseCompAccess("nvx025", nullptr), 0);
}

TEST_F(PartitionRootTest, unmount_without_a_list_returns_minus_one) {
    struct Case {
        const wchar_t *label;
        bool list_fails;
        const char *message;
    };
    // Nothing is held here, so the first two cases get an empty list, one from the access control
    // and one from the service. In the third the list call itself fails, which gives the shorter
    // message.
    const Case cases[] = {
        {L"NVX025", false, "Exiting Unable to find mount point as mount and count is NULL\n"},
        {L"CFG001", false, "Exiting Unable to find mount point as mount and count is NULL\n"},
        {L"CFG001", true, "Exiting Unable to find mount point\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << (c.list_fails ? " list fails" : ""));
        quordlog_capture_clear();
        if (c.list_fails) {
            qwil_sim_fail_calls(QWIL_SIM_GET_MOUNTED, 1, 1, 0x12);
        }
        // The function returns an unsigned number, so minus one arrives as 4294967295.
        EXPECT_EQ(umountNOVRAPartition(c.label), static_cast<uint32_t>(-1));
        EXPECT_EQ(
            logged().back(),
            std::string("partition_roots.cpp.#.umountNOVRAPartition: umountNOVRAPartition: ") +
                c.message);
    }
    // The unmount gives up as soon as it has no list, before it asks the service for anything.
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_CHECK_AND_UNMOUNT), 0u);
}

TEST_F(PartitionRootTest, unmount_of_a_label_not_listed_still_asks_with_no_mount_point) {
    // A grant for another label keeps the list from being empty, so the request gets past the
    // early return of minus one and reaches the access control.
    char *granted = GetCompAccess("nvx001", nullptr, 1);
    std::free(granted);
    EXPECT_EQ(umountNOVRAPartition(L"NVX025"), 1u) << "the access control holds no NVX025";
    EXPECT_EQ(grants().size(), 1u);
    EXPECT_EQ(ReleaseCompAccess("nvx001", nullptr), 0);

    // An unrelated entry does the same for the service's list. The request then goes out with an
    // empty mount point, and the service's own error code comes back to the caller.
    qwil_sim_add_mounted_entry("log001", "/run/qwil/mnt/log001");
    EXPECT_EQ(umountNOVRAPartition(L"CFG001"), static_cast<uint32_t>(QWIL_SIM_E_NOT_FOUND));
    const qwil_sim_record unmount = last_call(QWIL_SIM_CHECK_AND_UNMOUNT);
    EXPECT_STREQ(unmount.label, "cfg001");
    EXPECT_STREQ(unmount.mount_point, "");
    // Gives back the entry added above, which the fixture would otherwise count as still held.
    EXPECT_EQ(umountNOVRAPartition(L"LOG001"), 0u);
}

TEST_F(PartitionRootTest, unmount_copies_at_most_63_characters_of_the_mount_point) {
    const std::string long_mount_point(64, 'm'); // fills the entry, no terminator
    qwil_sim_add_mounted_entry("cfg001", long_mount_point.c_str());
    EXPECT_EQ(umountNOVRAPartition(L"CFG001"), 0u);
    // Of the 64 characters, 63 are passed on, and the log line below shows the same shortened
    // text.
    EXPECT_EQ(std::string(last_call(QWIL_SIM_CHECK_AND_UNMOUNT).mount_point),
              long_mount_point.substr(0, 63));
    EXPECT_EQ(logged_count("Found the mountPoint " + long_mount_point.substr(0, 63) + "\n"), 1u);
}

TEST_F(PartitionRootTest, find_returns_a_new_copy_of_a_granted_mount_point_only) {
    char *granted = getNOVRAPartitionRoot(L"NVX025");
    char *mounted = getNOVRAPartitionRoot(L"CFG001");
    // Only the returned strings are freed here. Both partitions stay held for the searches that
    // follow.
    std::free(granted);
    std::free(mounted);

    char *first = findNOVRAPartition(L"NVX025");
    char *second = novra_find_mount_1(L"NVX025");
    EXPECT_STREQ(first, "/mmc1/nvx025");
    EXPECT_STREQ(second, "/mmc1/nvx025");
    // Both names of the search give equal text at different addresses, so each result must be
    // freed separately.
    EXPECT_NE(first, second);
    std::free(first);
    std::free(second);
    EXPECT_EQ(grants().size(), 1u);
    // The count is still 1 after two searches: finding a mount point takes no hold and needs no
    // release.
    EXPECT_EQ(grants()[0].refCount, 1u);

    EXPECT_EQ(findNOVRAPartition(L"CFG001"), nullptr) << "the service's mounts are not searched";
    EXPECT_EQ(findNOVRAPartition(L"NVX001"), nullptr);
    EXPECT_EQ(novra_umount_1(L"NVX025"), 0u);
    EXPECT_EQ(novra_umount_1(L"CFG001"), 0u);
    // Once the grant is released its entry is gone, and the search that succeeded above gives
    // null.
    EXPECT_EQ(findNOVRAPartition(L"NVX025"), nullptr);
}

} // namespace
} // namespace tbx::test
