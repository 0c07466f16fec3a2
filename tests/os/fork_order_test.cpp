// The one registration of fork handlers: each party's handlers run in the
// layer's order whatever order the parties registered in, prepare forwards
// and the resumptions backwards, and a registration the C library refused
// is made again by the next party that asks.
#include "os/fork_handlers.h"
#include "os/testing.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using tbx::os::ForkHandlers;
using tbx::os::ForkParty;

// What the handlers did, in order: one letter a party (r: registry, s:
// session, a: access table), upper case in prepare, lower case after the
// fork.
std::string g_seen;

constexpr ForkHandlers kRegistry{
    []() noexcept { g_seen += 'R'; },
    []() noexcept { g_seen += 'r'; },
    []() noexcept { g_seen += 'r'; },
};
constexpr ForkHandlers kSession{
    []() noexcept { g_seen += 'S'; },
    []() noexcept { g_seen += 's'; },
    []() noexcept { g_seen += 's'; },
};
constexpr ForkHandlers kAccessTable{
    []() noexcept { g_seen += 'A'; },
    []() noexcept { g_seen += 'a'; },
    []() noexcept { g_seen += 'a'; },
};

// The child's record, as its exit status: 0 when it saw expected.
int child_result(const std::string &expected) {
    return g_seen == expected ? 0 : 1;
}

TEST(ForkOrderTest, parties_run_in_the_layers_order_whatever_order_they_registered_in) {
    ASSERT_TRUE(tbx::os::handle_forks(ForkParty::kAccessTable, kAccessTable));
    ASSERT_TRUE(tbx::os::handle_forks(ForkParty::kSession, kSession));
    ASSERT_TRUE(tbx::os::handle_forks(ForkParty::kRegistry, kRegistry));
    // A party's second registration changes nothing.
    ASSERT_TRUE(tbx::os::handle_forks(ForkParty::kSession, kRegistry));
    g_seen.clear();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(child_result("RSAasr"));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw another order";
    EXPECT_EQ(g_seen, "RSAasr");
}

TEST(ForkOrderTest, refused_registration_is_made_by_the_next_call) {
    {
        tbx::os::testing::ReplacedCalls replaced;
        replaced.calls().pthread_atfork = [](void (*)(), void (*)(), void (*)()) { return ENOMEM; };
        EXPECT_FALSE(tbx::os::handle_forks(ForkParty::kRegistry, kRegistry));
    }
    g_seen.clear();
    const pid_t refused = fork();
    ASSERT_GE(refused, 0);
    if (refused == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(refused, nullptr, 0), refused);
    EXPECT_EQ(g_seen, ""); // nothing was registered

    ASSERT_TRUE(tbx::os::handle_forks(ForkParty::kRegistry, kRegistry));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(g_seen, "Rr");
}

} // namespace
