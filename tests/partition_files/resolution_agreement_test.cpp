// The two resolutions give the same result for every path: the same calls
// on the same tree, made as the kernel offers (openat2 where it has it) and
// in children where a filter makes openat2 answer ENOSYS or EPERM, leave
// the same results and the same tree. The tree holds paths on both sides of
// the length limit, trees deeper than the descriptors a child may open, and
// links of every kind; each child may hold only 64 descriptors.
#include "partition_fixture.h"
#include "resolution_path.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tbx::test {
namespace {

int g_reserved;

constexpr rlim_t kDescriptorLimit = 64;
const std::string kLongName(100, 'a'); // the long paths' directories
constexpr int kLongLevels = 60;

// A chain of levels directories named name below parent (made by root,
// outside the library), and the relative path of the deepest.
std::string make_chain(const std::string &parent, const std::string &name, int levels) {
    int fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string relative;
    for (int level = 0; level < levels && fd >= 0; ++level) {
        (void)mkdirat(fd, name.c_str(), 0775);
        const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        relative += (relative.empty() ? "" : "/") + name;
    }
    EXPECT_GE(fd, 0) << parent;
    close(fd);
    return relative;
}

// The path below "long" of exactly length bytes: whole directories, then a
// file name that makes up the rest.
std::wstring long_path(std::size_t length) {
    std::string path = "long";
    while (path.size() + 1 + kLongName.size() + 1 + 100 < length) {
        path += "/" + kLongName;
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    return std::wstring(path.begin(), path.end());
}

std::wstring wide(const std::string &text) {
    return std::wstring(text.begin(), text.end());
}

struct Tree {
    std::string root_path; // as the root request gives it
    std::wstring deep_1030;
    std::wstring deep_1500;
    std::wstring deep_links; // where to_top and above are
};

Tree make_tree(const PartitionKind &kind) {
    Tree tree;
    char *root = getNOVRAPartitionRoot(kind.label);
    EXPECT_NE(root, nullptr);
    tree.root_path = root != nullptr ? root : "";
    std::free(root);
    EXPECT_EQ(umountNOVRAPartition(kind.label), 0u);
    const std::string at = kind.content;
    make_directories(at + "/long");
    make_chain(at + "/long", kLongName, kLongLevels);
    tree.deep_1030 = wide(make_chain(at, "d", 1030));
    tree.deep_1500 = wide(make_chain(at, "d", 1500));
    write_file(at + "/top.txt", "top");
    make_directories(at + "/sub/inner");
    write_file(at + "/sub/inner/file.txt", "file");
    make_symlink("../top.txt", at + "/sub/up");
    make_symlink("../../top.txt", at + "/sub/inner/up2");
    make_symlink("../../..", at + "/sub/inner/out");
    make_symlink(tree.root_path + "/top.txt", at + "/by_root");
    make_symlink(tree.root_path + "/sub/up", at + "/by_root_to_link");
    make_symlink(tree.root_path, at + "/root_alone");
    make_symlink("/etc/hostname", at + "/elsewhere");
    make_symlink("/proc/self/root/etc/hostname", at + "/magic");
    make_symlink("sub/inner", at + "/to_inner");
    make_symlink("a", at + "/loop_b");
    make_symlink("loop_b", at + "/a");
    // Links 1300 levels down climbing to the top, and one level more,
    // above the root (link text holds at most 4095 bytes).
    std::string bottom = at;
    std::string up;
    for (int level = 0; level < 1300; ++level) {
        bottom += "/d";
        up += "../";
    }
    make_symlink(up + "top.txt", bottom + "/to_top");
    make_symlink(up + "../top.txt", bottom + "/above");
    tree.deep_links = wide(bottom.substr(at.size() + 1));
    return tree;
}

// What the calls give and leave, in text that two processes compare.
std::string outcomes(const PartitionKind &kind, const Tree &tree) {
    const wchar_t *label = kind.label;
    std::string said;
    const auto note = [&said](const std::wstring &path, const char *call, uint32_t result) {
        said += std::string(call) + " " + std::to_string(path.size()) + ":" +
                std::string(path.begin(), path.begin() + std::min<std::size_t>(path.size(), 40)) +
                " -> " + std::to_string(result) + "\n";
    };
    const auto read = [&](const std::wstring &path) {
        FILE *stream = nullptr;
        const uint32_t result = novra_fopen_1(label, path.c_str(), "r", &stream);
        note(path, "r", result);
        if (stream != nullptr) {
            said += "  size " + std::to_string(getSize(stream)) + "\n";
            novra_fclose_1(label, stream, &g_reserved);
        }
    };
    const auto write = [&](const std::wstring &path) {
        FILE *stream = nullptr;
        const uint32_t result = novra_fopen_1(label, path.c_str(), "w", &stream);
        note(path, "w", result);
        if (stream != nullptr) {
            std::fputs("written", stream);
            novra_fclose_1(label, stream, &g_reserved);
        }
    };
    const auto directory = [&](const std::wstring &path, bool make) {
        DIR *dir =
            make ? novra_mkdir_1(label, path.c_str()) : novra_open_dir_1(label, path.c_str());
        note(path, make ? "mkdir" : "opendir", dir != nullptr);
        if (dir != nullptr) {
            novra_close_dir_1(label, dir);
        }
    };
    for (const std::size_t length : {4095, 4096, 4200, 6000}) {
        const std::wstring path = long_path(length);
        write(path);
        read(path);
        note(path, "delete", novra_fdelete_1(label, path.c_str()));
        directory(path, true);
        directory(path, false);
    }
    for (const std::wstring &deep : {tree.deep_1030, tree.deep_1500}) {
        write(deep + L"/f");
        read(deep + L"/f");
        directory(deep + L"/made", true);
        directory(deep, false);
        note(deep + L"/f", "delete", novra_fdelete_1(label, (deep + L"/f").c_str()));
    }
    read(tree.deep_links + L"/to_top");
    read(tree.deep_links + L"/above");
    for (const wchar_t *path :
         {L"top.txt", L"sub/up", L"sub/inner/up2", L"sub/inner/out/etc/hostname", L"by_root",
          L"by_root_to_link", L"root_alone", L"elsewhere", L"magic", L"to_inner/file.txt",
          L"to_inner/../top.txt", L"a", L"sub/inner/file.txt/", L"", L"missing/x"}) {
        read(path);
        directory(path, false);
    }
    write(L"by_root_to_link");
    write(L"to_inner/new.txt");
    directory(L"to_inner/made", true);
    note(L"sub/up", "delete", novra_fdelete_1(label, L"sub/up"));
    note(L"to_inner/file.txt", "delete", novra_fdelete_1(label, L"to_inner/file.txt"));
    note(L"long", "delete", novra_fdelete_1(label, L"long"));
    return said;
}

// Every entry below the partition's content with its type and size, by
// its depth and name.
std::string listing(const std::string &content) {
    static std::vector<std::string> *entries;
    std::vector<std::string> found;
    entries = &found;
    nftw(
        content.c_str(),
        [](const char *path, const struct stat *status, int, FTW *where) {
            entries->push_back(std::to_string(where->level) + " " +
                               std::string(path + where->base).substr(0, 20) + " " +
                               std::to_string(status->st_mode) + " " +
                               std::to_string(S_ISREG(status->st_mode) ? status->st_size : 0));
            return 0;
        },
        16, FTW_PHYS);
    std::sort(found.begin(), found.end());
    std::string text;
    for (const std::string &entry : found) {
        text += entry + "\n";
    }
    return text;
}

// The result noted for the first call whose line begins with start.
std::string result_of(const std::string &said, const std::string &start) {
    const std::size_t line = ("\n" + said).find("\n" + start);
    if (line == std::string::npos) {
        return "none";
    }
    const std::size_t arrow = said.find(" -> ", line);
    return said.substr(arrow + 4, said.find('\n', arrow) - arrow - 4);
}

// The outcomes and listing of a child with openat2 filtered (error) or as
// the kernel offers (0), on a fresh tree.
std::string run_in_child(const PartitionKind &kind, int error) {
    static int runs = 0; // the tree of an earlier run is put aside whole
    EXPECT_EQ(
        rename(kind.content.c_str(), (kind.content + "_run" + std::to_string(++runs)).c_str()), 0);
    make_directories(kind.content);
    const Tree tree = make_tree(kind);
    int pipe_fds[2];
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{kDescriptorLimit, kDescriptorLimit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 ||
            (error != 0 && openat2_answers() && !install_openat2_filter(error))) {
            _exit(2);
        }
        const std::string text = outcomes(kind, tree) + listing(kind.content);
        const bool sent =
            ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(sent ? 0 : 1);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text;
}

// The first line where two outcomes differ, both ways, or "".
std::string first_difference(const std::string &walked, const std::string &kernel) {
    std::size_t at = 0;
    while (at < walked.size() && at < kernel.size() && walked[at] == kernel[at]) {
        ++at;
    }
    if (at == walked.size() && at == kernel.size()) {
        return "";
    }
    const std::size_t line = kernel.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t start = line == std::string::npos || at == 0 ? 0 : line + 1;
    const auto line_at = [start](const std::string &text) {
        return text.substr(start, text.find('\n', start) - start);
    };
    return "walked \"" + line_at(walked) + "\", openat2 \"" + line_at(kernel) + "\"";
}

using ResolutionAgreement = PartitionKindTest;

TEST_P(ResolutionAgreement, both_resolutions_give_the_same_results_and_trees) {
    const std::string kernel = run_in_child(GetParam(), 0);
    for (const int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE(error == ENOSYS ? "ENOSYS" : "EPERM");
        EXPECT_EQ(first_difference(run_in_child(GetParam(), error), kernel), "");
    }
    // The results themselves, as every resolution gives them.
    const std::string kSuccess = std::to_string(EFI_SUCCESS);
    const std::string kNotFound = std::to_string(EFI_NOT_FOUND);
    EXPECT_EQ(result_of(kernel, "w 4095:"), kSuccess);
    EXPECT_EQ(result_of(kernel, "delete 4095:"), kSuccess);
    EXPECT_EQ(result_of(kernel, "w 4096:"), kNotFound);
    EXPECT_EQ(result_of(kernel, "mkdir 4096:"), "0");
    EXPECT_EQ(result_of(kernel, "w 6000:"), kNotFound);
    EXPECT_EQ(result_of(kernel, "w 2061:"), kSuccess) << "1030 levels";
    EXPECT_EQ(result_of(kernel, "w 3001:"), kSuccess) << "1500 levels";
    EXPECT_EQ(result_of(kernel, "r 2606:"), kSuccess) << "1300 levels up by a link";
    EXPECT_EQ(result_of(kernel, "r 2605:"), kNotFound) << "1301 levels up by a link";
    EXPECT_EQ(result_of(kernel, "r 7:by_root"), kSuccess);
    EXPECT_EQ(result_of(kernel, "r 15:by_root_to_link"), kSuccess);
    EXPECT_EQ(result_of(kernel, "r 9:elsewhere"), kNotFound);
    EXPECT_EQ(result_of(kernel, "r 5:magic"), kNotFound);
}

TBX_FOR_BOTH_PARTITION_KINDS(ResolutionAgreement);

} // namespace
} // namespace tbx::test
