// The GUID map file rewritten in place (truncated and written, the same
// size) again and again within one timestamp tick, on file systems whose
// times are coarse (ramfs; ext2, whole seconds), while it is being read:
// once the writer stops, every read of the registry and of the
// configuration variables sees what the file holds.
#include "registry_test_support.h"
#include "test_files.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace tbx::test;
using test_protocol::kAlpha;
using test_protocol::kBeta;

// A scratch directory with a file system mounted on it, and the map file
// bound from there onto /etc/uefi_guid_map; undone at the end.
class MountedMap {
  public:
    // Mounts what mount(directory) mounts; false when it could not.
    template <typename Mount> bool set_up(Mount &&mount) {
        char pattern[] = "/tmp/tbx-map-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        directory_ = pattern;
        if (!mount(directory_)) {
            return false;
        }
        mounted_ = true;
        write_file(directory_ + "/map", "");
        write_file(kGuidMap, "");
        bound_ = ::mount((directory_ + "/map").c_str(), kGuidMap, nullptr, MS_BIND, nullptr) == 0;
        return bound_;
    }
    ~MountedMap() {
        if (bound_) {
            umount(kGuidMap);
        }
        if (mounted_) {
            umount2(directory_.c_str(), MNT_DETACH);
        }
        if (!directory_.empty()) {
            rmdir(directory_.c_str());
        }
    }

  private:
    std::string directory_;
    bool mounted_ = false;
    bool bound_ = false;
};

// Truncates the file and writes text into the same inode.
void rewrite_in_place(const std::string &text) {
    const int file = open(kGuidMap, O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(file);
}

// The map as it reads now: alpha's section with the GUID that it carries,
// and the configuration variable Mode.
std::string map_text(const GUID &carried, char mode) {
    MapSection section = section_of(kAlpha);
    section.guid = guid_text(carried);
    return "[" + section.path + "]\nGUID = " + section.guid + "\nINIT = " + section.init +
           "\nCMD = " + section.cmd + "\n[Variables]\nMode = " + std::string(1, mode) + "\n";
}

std::string mode_now() {
    char *value = getIniString("Mode", nullptr);
    std::string text = value != nullptr ? value : "(none)";
    std::free(value);
    return text;
}

// Each round, a writer alternates the two contents while this thread
// reads, then leaves one of them; once it has, every read gives that one.
void expect_rewrites_seen() {
    const GUID alpha = test_protocol::guid_of(kAlpha);
    const std::string texts[] = {map_text(alpha, 'a'),
                                 map_text(test_protocol::guid_of(kBeta), 'b')};
    ASSERT_EQ(texts[0].size(), texts[1].size()) << "the rewrites keep the size";
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int last = round % 2;
        std::atomic<bool> writing{true};
        std::thread writer([&] {
            for (int i = 0; i < 1000; ++i) {
                rewrite_in_place(texts[(i + last) % 2]);
            }
            rewrite_in_place(texts[last]);
            writing = false;
        });
        while (writing) {
            (void)mode_now();
        }
        writer.join();
        EXPECT_EQ(mode_now(), last == 0 ? "a" : "b");
        EXPECT_EQ(sendCommandByGuid(&alpha, 1, 2, 3, 4, 5),
                  last == 0 ? static_cast<uint32_t>(kAlpha.cmd_status) : EFI_NOT_FOUND);
    }
}

using MapRewriteTest = RegistryTest;

TEST_F(MapRewriteTest, every_read_sees_a_same_size_rewrite_on_ramfs) {
    MountedMap map;
    ASSERT_TRUE(map.set_up([](const std::string &directory) {
        return mount("tbx-ramfs", directory.c_str(), "ramfs", 0, nullptr) == 0;
    }));
    expect_rewrites_seen();
}

TEST_F(MapRewriteTest, every_read_sees_a_same_size_rewrite_on_ext2) {
    char image[] = "/tmp/tbx-ext2-XXXXXX";
    const int file = mkstemp(image);
    ASSERT_GE(file, 0);
    ASSERT_EQ(ftruncate(file, 1 << 20), 0);
    close(file);
    const std::string make = std::string("mkfs.ext2 -q -F ") + image + " >/dev/null 2>&1";
    bool made = std::system(make.c_str()) == 0;
    MountedMap map;
    // A loop device is the kernel's to give: where none is to be had (no
    // loop driver, no mkfs.ext2), there is no ext2 to test on.
    const bool mounted = made && map.set_up([&image](const std::string &directory) {
        const std::string command =
            "mount -o loop -t ext2 " + std::string(image) + " " + directory + " 2>/dev/null";
        return std::system(command.c_str()) == 0;
    });
    unlink(image);
    if (!mounted) {
        GTEST_SKIP() << "no ext2 on a loop device here";
    }
    expect_rewrites_seen();
}

// What makes a rewrite unmistakable: a read that loads the file parses the
// bytes of its one open, never those of a second look at the file.
TEST_F(MapRewriteTest, read_that_loads_the_file_opens_it_once) {
    const GUID alpha = test_protocol::guid_of(kAlpha);
    for (const char mode : {'a', 'b', 'a'}) {
        SCOPED_TRACE(mode);
        write_file(kGuidMap, map_text(alpha, mode));
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Closes too, between the opens: equal events in a row count once.
        ASSERT_GE(inotify_add_watch(watch, kGuidMap, IN_OPEN | IN_CLOSE), 0);
        EXPECT_EQ(mode_now(), std::string(1, mode));
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
            for (char *at = events; at < events + got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        EXPECT_EQ(opens, 1);
    }
}

} // namespace
