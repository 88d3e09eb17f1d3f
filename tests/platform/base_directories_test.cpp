#include "platform/posix/base_directories.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct StateCase {
    const char* xdgStateHome;
    const char* home;
    const char* expected;
};

// Where the logs of a system-wide installation end up, for the environments users have.
const StateCase kStateCases[] = {
    {"/srv/state", "/home/ada", "/srv/state/"},
    {"/srv/state/", "/home/ada", "/srv/state/"},
    {nullptr, "/home/ada", "/home/ada/.local/state/"},
    {"", "/home/ada", "/home/ada/.local/state/"},
    {"state", "/home/ada", "/home/ada/.local/state/"},  // relative: ignored
    {nullptr, "/home/ada/", "/home/ada/.local/state/"},
    {nullptr, "/", "/.local/state/"},
    {"/srv/state", nullptr, "/srv/state/"},
    {nullptr, nullptr, ""},
    {nullptr, "", ""},
    {"state", "home", ""},
};

TEST(UserStateDirectory, FollowsTheBaseDirectoryRules) {
    for (const StateCase& c : kStateCases) {
        EXPECT_EQ(UserStateDirectory(c.xdgStateHome, c.home), c.expected)
            << "XDG_STATE_HOME=" << (c.xdgStateHome ? c.xdgStateHome : "(unset)")
            << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

// The cache folder follows the same rules from its own variable.
TEST(UserCacheDirectory, FollowsTheBaseDirectoryRules) {
    EXPECT_EQ(UserCacheDirectory("/srv/cache", "/home/ada"), "/srv/cache/");
    EXPECT_EQ(UserCacheDirectory("cache", "/home/ada"), "/home/ada/.cache/");
    EXPECT_EQ(UserCacheDirectory(nullptr, nullptr), "");
}

}  // namespace
