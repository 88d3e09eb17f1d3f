// A program built without an embedded component still links; it has no resource to write out, so
// nothing is written and the start fails.
#include <gtest/gtest.h>

#include "platform/embedded_resource.h"
#include "socket/loader/component_loader.h"
#include "socket/loader/resource_extraction.h"
#include "tests/loader/loader_test_support.h"

namespace {

TEST(NoResourceTest, NothingIsWrittenAndTheStartFails) {
    EXPECT_EQ(FindEmbeddedResource("TernSocket").data, nullptr);

    ScratchDirectory scratch;
    const std::filesystem::path path = scratch.path() / TERN_COMPONENT_FILE_NAME;
    EXPECT_EQ(ExtractResourceToFile("TernSocket", path.string().c_str()), 0);
    EXPECT_TRUE(Snapshot(scratch.path()).empty());

    // A component another program left in the user's real folder must not stand in for one.
    ScratchDirectory userBase;
    UserFolderOverride userFolder(userBase.path());
    ProgramDirectoryOverride directory(scratch.WithSeparator());
    EXPECT_FALSE(TryLoadSocketComponent());
    EXPECT_TRUE(Snapshot(scratch.path()).empty());
    EXPECT_TRUE(Snapshot(userBase.path()).empty());
}

}  // namespace
