// A program built with zanthe_embed_component carries the component of the same build, byte for
// byte; the extractor writes exactly those bytes, and the component binds every entry point.
#include <gtest/gtest.h>

#include "socket/loader/component_loader.h"
#include "socket/loader/entry_points.h"
#include "socket/loader/resource_extraction.h"
#include "tests/loader/loader_test_support.h"

namespace {

TEST(EmbeddedComponentTest, ResourceHoldsTheBuiltComponentAndIsWrittenOutWhole) {
    const std::optional<Bytes> built = ReadBytes(BuildOutputFile(TERN_COMPONENT_FILE_NAME));
    ASSERT_TRUE(built.has_value());
    ASSERT_FALSE(built->empty());
    EXPECT_EQ(EmbeddedComponentBytes(), *built);

    ScratchDirectory scratch;
    const std::filesystem::path path = scratch.path() / TERN_COMPONENT_FILE_NAME;
    ASSERT_EQ(ExtractResourceToFile("TernSocket", path.string().c_str()), 1);
    EXPECT_EQ(ReadBytes(path), built);
}

TEST(EmbeddedComponentTest, FirstStartBindsEveryEntryPointOfTheComponent) {
    ScratchDirectory scratch;
    ProgramDirectoryOverride directory(scratch.WithSeparator());
    ASSERT_TRUE(TryLoadSocketComponent());
    // A listener made and destroyed through the table shows that the calls reach the component.
    HP_TcpServerListener listener = tern::Create_HP_TcpServerListener();
    EXPECT_NE(listener, nullptr);
    tern::Destroy_HP_TcpServerListener(listener);
}

}  // namespace
