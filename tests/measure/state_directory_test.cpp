/*
 * Checks how UserStateDirectory chooses from two values passed as arguments: an absolute first
 * value wins, otherwise an absolute home gets .local/state/ appended, otherwise the result is
 * empty. The process environment is not touched.
 */
#include "platform/posix/state_directory.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct StateCase {
    const char* xdgStateHome;
    const char* home;
    // Ends in one slash whether or not the input did; empty when neither value is usable.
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
        // Streaming a null char pointer is undefined, so null is printed as (unset).
        EXPECT_EQ(UserStateDirectory(c.xdgStateHome, c.home), c.expected)
            << "XDG_STATE_HOME=" << (c.xdgStateHome ? c.xdgStateHome : "(unset)")
            << " HOME=" << (c.home ? c.home : "(unset)");
    }
}

}  // namespace
