// Transfer files are created private to owner and group "novra" whatever the
// umask, which is left as it was; missing pieces of the group settings do not
// fail the creation.
#include "os/testing.h"
#include "tamblirox.h"
#include "transfer/transfer_file.h"
#include "transfer_test_support.h"

#include "test_files.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A created transfer file, closed and removed at the end of the test.
struct CreatedFile {
    // Stays negative when the creation fails; the constructor then skips fstat and the destructor
    // skips close.
    int fd = -1;
    // Released with free(). Being a unique_ptr, it also makes the struct uncopyable, so no
    // descriptor is closed twice.
    Freed<char> path;
    // Taken from the descriptor right after creation; all zero when there is none.
    struct stat info {};

    // By the exported call, or by the creation of the core library's objects
    // (whose system-call table a test may replace).
    enum class By { kExportedCall, kCoreObjects };

    explicit CreatedFile(By by = By::kExportedCall) {
        char *raw_path = nullptr;
        fd = by == By::kExportedCall ? CreateNVXDataXferTmpFile(&raw_path)
                                     : transfer::create_transfer_file(&raw_path);
        // Taken over before fd is looked at, because a failed creation can hand out a path too. No
        // system call follows a failure, so its errno is still there for the test.
        path.reset(raw_path);
        if (fd >= 0) {
            fstat(fd, &info);
        }
    }
    // Closes the descriptor only; the file itself goes when the fixture empties the transfer
    // directory.
    ~CreatedFile() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

class TransferFileUnderUmask : public TransferTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(TransferFileUnderUmask, file_is_mode_0660_group_novra_and_umask_unchanged) {
    const mode_t previous = umask(GetParam());
    const CreatedFile file;
    // The umask can only be read by setting it, so this one call restores the old value and
    // returns the one the creation left. It comes before the first ASSERT, which could leave the
    // test early.
    EXPECT_EQ(umask(previous), GetParam());

    ASSERT_GE(file.fd, 0);
    EXPECT_THAT(file.path.get(), MatchesRegex("/var/run/novra/NVX_data_xfer\\.[A-Za-z0-9]{6}"));
    EXPECT_TRUE(S_ISREG(file.info.st_mode));
    // A mode given at creation would be cut by the umask: 0660 under 0022 becomes 0640, under 0777
    // it becomes 0. The mask 07777 also demands that the setuid, setgid and sticky bits are clear.
    EXPECT_EQ(file.info.st_mode & 07777, 0660u);
    EXPECT_EQ(file.info.st_gid, novra_group_id());
    EXPECT_EQ(file.info.st_uid, geteuid());
    EXPECT_EQ(fcntl(file.fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_TRUE(fcntl(file.fd, F_GETFD) & FD_CLOEXEC);
    // Matching inode numbers show that the returned path names the open file.
    struct stat named {};
    ASSERT_EQ(stat(file.path.get(), &named), 0);
    EXPECT_EQ(named.st_ino, file.info.st_ino);
    EXPECT_THAT(logged_messages(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Umasks, TransferFileUnderUmask, ::testing::Values(0777, 0077, 0022, 0));

// Without a "novra" group the file keeps the creator's group.
class TransferFileWithoutNovraGroup : public TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        saved_groups_ = read_file("/etc/group");
        std::string without_novra;
        std::size_t start = 0;
        while (start < saved_groups_.size()) {
            std::size_t end = saved_groups_.find('\n', start);
            // Keeps the newline with its line: in "a:x:1:\nb:x:2:\n" the first newline is at 6, so
            // end is 7 and the next line starts there. A last line without a newline runs to the
            // end of the text.
            end = end == std::string::npos ? saved_groups_.size() : end + 1;
            const std::string line = saved_groups_.substr(start, end - start);
            // True unless the line starts with "novra:"; the colon keeps groups whose names merely
            // begin with novra.
            if (line.rfind("novra:", 0) != 0) {
                without_novra += line;
            }
            start = end;
        }
        write_file("/etc/group", without_novra);
        // Proves that group lookups see the edited file; otherwise the test would pass or fail for
        // the wrong reason.
        ASSERT_EQ(novra_group_id(), static_cast<gid_t>(-1));
    }
    void TearDown() override {
        // Runs even when the ASSERT in SetUp failed, so the group file is put back in that case
        // too.
        write_file("/etc/group", saved_groups_);
        TransferTest::TearDown();
    }

  private:
    std::string saved_groups_;
};

TEST_F(TransferFileWithoutNovraGroup, file_keeps_creator_group_and_creation_succeeds) {
    const CreatedFile file;
    ASSERT_GE(file.fd, 0);
    EXPECT_EQ(file.info.st_mode & 07777, 0660u);
    EXPECT_EQ(file.info.st_gid, getegid());
    EXPECT_THAT(logged_messages(), IsEmpty());
}

TEST_F(TransferTest, failed_group_change_is_logged_and_creation_succeeds) {
    const os::testing::ReplacedCalls replaced;
    // Sets errno and returns -1, as the real call does on failure.
    replaced.calls().fchown = [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    };
    const CreatedFile file(CreatedFile::By::kCoreObjects);
    ASSERT_GE(file.fd, 0);
    EXPECT_EQ(file.info.st_mode & 07777, 0660u);
    EXPECT_EQ(file.info.st_gid, getegid());
    EXPECT_THAT(logged_messages(),
                ElementsAre("CreateNVXDataXferTmpFile: unable to chown to novra! \n"));
}

TEST_F(TransferTest, failed_mode_change_returns_private_file_silently) {
    const mode_t previous = umask(0022);
    const os::testing::ReplacedCalls replaced;
    replaced.calls().fchmod = [](int, mode_t) {
        errno = EPERM;
        return -1;
    };
    const CreatedFile file(CreatedFile::By::kCoreObjects);
    umask(previous);
    ASSERT_GE(file.fd, 0);
    // 0600 is not the work of the umask: a file made with 0660 would show 0640 under 0022.
    EXPECT_EQ(file.info.st_mode & 07777, 0600u);
    EXPECT_EQ(file.info.st_gid, getegid()) << "the group is not set after a failed mode change";
    EXPECT_THAT(logged_messages(), IsEmpty());
}

class MissingTransferDirectory : public TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        ASSERT_EQ(rmdir(kTransferDir), 0);
    }
    void TearDown() override {
        ASSERT_EQ(mkdir(kTransferDir, 0770), 0);
        ASSERT_EQ(chown(kTransferDir, static_cast<uid_t>(-1), novra_group_id()), 0);
        // mkdir's mode is subject to the umask, 0770 under 0022 giving 0750, so the mode is set
        // again explicitly.
        ASSERT_EQ(chmod(kTransferDir, 0770), 0);
    }
};

TEST_F(MissingTransferDirectory, creation_and_file_request_fail_without_creating_it) {
    errno = 0;
    const CreatedFile file;
    EXPECT_LT(file.fd, 0);
    // Checked straight after the creation, before other calls can change errno.
    EXPECT_EQ(errno, ENOENT);
    ASSERT_NE(file.path, nullptr) << "the path is made before the creation fails";
    EXPECT_THAT(file.path.get(), StartsWith("/var/run/novra/NVX_data_xfer."));

    const std::string hdr = byte_pattern(2048, 6);
    uint8_t *const untouched_pkt = reinterpret_cast<uint8_t *>(0x5A5A);
    uint8_t *pkt = untouched_pkt;
    uint32_t pkt_len = 7;
    // A 2048-byte header without a body is already large enough to need a transfer file, so the
    // request runs into the same missing directory.
    EXPECT_EQ(CreateNVXReqPkt(&pkt, &pkt_len, 2048, hdr.data(), 0, nullptr), -1);
    EXPECT_EQ(pkt, untouched_pkt);
    EXPECT_EQ(pkt_len, 7u);
    // Both messages come from the request; the direct creation above logs nothing.
    EXPECT_THAT(logged_messages(),
                ElementsAre("CreateNVXReqPkt: Request pkt_size = 2048 \n",
                            "CreateNVXReqPkt: Failed to open novra data xfer tmp file, errno = " +
                                std::to_string(ENOENT) + "\n"));
    EXPECT_FALSE(path_exists(kTransferDir));
}

TEST_F(TransferTest, creation_without_path_output_is_refused) {
    EXPECT_EQ(CreateNVXDataXferTmpFile(nullptr), -1);
    EXPECT_THAT(transfer_dir_entries(), IsEmpty());
}

} // namespace
} // namespace tbx::test
