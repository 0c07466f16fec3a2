// Partition operations on a disk file system (hashed directory offsets that
// do not fit 32 bits) and on files larger than 2 GiB. On the 32-bit target
// both fail without large-file interfaces inside the library.
#include "tamblirox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kSubdirectories = 1000; // enough for an indexed directory

void free_list(DirListNode *node) {
    while (node != nullptr) {
        DirListNode *next = node->next;
        std::free(node->name);
        std::free(node);
        node = next;
    }
}

TEST(LargeFiles, partition_on_disk_file_system_lists_and_removes) {
    std::string scratch = std::string(TBX_DISK_SCRATCH_PARENT) + "/disk.XXXXXX";
    ASSERT_NE(mkdtemp(scratch.data()), nullptr);
    for (int i = 0; i < kSubdirectories; ++i) {
        const std::string dir = scratch + "/directory-" + std::to_string(i);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const int fd = open((dir + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    // The sandbox's /mmc1 is memory-backed; put the disk folder there.
    ASSERT_EQ(mkdir("/mmc1/nvx0dsk", 0755), 0);
    ASSERT_EQ(mount(scratch.c_str(), "/mmc1/nvx0dsk", nullptr, MS_BIND, nullptr), 0);

    DirListNode *list = nullptr;
    ASSERT_EQ(novra_GetDirList_1(L"NVX0DSK", &list), EFI_SUCCESS);
    int nodes = 0;
    for (DirListNode *node = list; node != nullptr; node = node->next) {
        ++nodes;
    }
    free_list(list);
    EXPECT_EQ(nodes, kSubdirectories + 2); // with "." and ".."

    ASSERT_EQ(umount("/mmc1/nvx0dsk"), 0);
    EXPECT_EQ(remove_force(scratch.c_str()), 0);
    struct stat info {};
    EXPECT_NE(lstat(scratch.c_str(), &info), 0);
}

TEST(LargeFiles, stream_of_file_over_2_gib_opens_and_sizes) {
    constexpr off_t kSize = 3LL * 1024 * 1024 * 1024;
    ASSERT_EQ(mkdir("/mmc1/nvx025", 0755), 0);
    const int fd = open("/mmc1/nvx025/big.bin", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0); // sparse
    close(fd);

    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(L"NVX025", L"big.bin", "rb", &stream), EFI_SUCCESS);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(getSize(stream), static_cast<uint32_t>(kSize));
    int reserved = 0;
    EXPECT_EQ(novra_fclose_1(L"NVX025", stream, &reserved), 0u);
}

} // namespace
