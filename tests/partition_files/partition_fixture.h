// Partitions of both kinds for the file operation tests: NVX025, granted by
// the library's access control with its content in /mmc1/nvx025, and
// CFG001, mounted by the storage service stand-in with its content kept in
// the stand-in's store while it is not mounted. After every test nothing
// may be left granted or mounted, and nothing outside them touched.
#pragma once

#include "quordlog_capture.h"
#include "qwil_client.h"
#include "qwil_sim.h"
#include "retry_pause_probe.h"
#include "tamblirox.h"
#include "test_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tbx::test {

struct PartitionKind {
    const char *name;
    const wchar_t *label;
    std::string content; // where the content lives while nobody holds it
    bool access_controlled;
};

extern const PartitionKind kGranted;
extern const PartitionKind kMounted;

// Outside every partition: a marker file and a directory with a file in
// it, made before every test and checked untouched after it.
inline constexpr const char *kOutside = "/tmp/outside";
inline constexpr const char *kOutsideMarker = "/tmp/outside/marker.txt";
inline constexpr const char *kOutsideDirectory = "/tmp/outside/dir";
void expect_outside_untouched();

// Partitions held now: grants in the shared table and service mounts.
uint32_t partitions_held();
// Read-write root requests made since the debug log was last cleared.
std::size_t root_requests();
// The debug-log messages so far, with each line number shown as '#'.
std::vector<std::string> logged();
// How many logged messages contain text.
std::size_t logged_count(const std::string &text);
// Makes a directory and its parents.
void make_directories(const std::string &path);
void make_symlink(const std::string &target, const std::string &link);

// A mount for one scope, detached at its end: a bind mount of source on
// target, or a file system of type with its options.
class ScopedMount {
  public:
    ScopedMount(const std::string &source, const std::string &target);
    ScopedMount(const std::string &target, const char *type, const char *options);
    ~ScopedMount();
    ScopedMount(const ScopedMount &) = delete;
    ScopedMount &operator=(const ScopedMount &) = delete;

  private:
    std::string target_;
};

// Runs body in a child process as the user 1001 in the group "novra",
// with /mmc1 open to that group; body's result is the child's exit
// status. Why it cannot run here, or "" once it ran.
std::string as_another_user(int &status, const std::function<int()> &body);

class PartitionTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

class PartitionKindTest : public PartitionTest,
                          public ::testing::WithParamInterface<PartitionKind> {
  protected:
    const wchar_t *label() const { return GetParam().label; }
    std::string content(const std::string &relative = "") const {
        return relative.empty() ? GetParam().content : GetParam().content + "/" + relative;
    }
};

std::string kind_name(const ::testing::TestParamInfo<PartitionKind> &info);

#define TBX_FOR_BOTH_PARTITION_KINDS(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(BothKinds, suite, ::testing::Values(kGranted, kMounted), kind_name)

} // namespace tbx::test
