// The loader over fixture libraries: this test program carries the fixture "loader_fixture_full"
// as its embedded component, and the other fixtures stand for files found in the program directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/module_loader.h"
#include "socket/loader/component_loader.h"
#include "socket/loader/entry_points.h"
#include "socket/loader/resource_extraction.h"
#include "tests/loader/loader_test_support.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const char* const kLibrarySuffix = ".dll";
#else
const char* const kLibrarySuffix = ".so";
#endif

Bytes FixtureBytes(const std::string& fixture) {
    const std::optional<Bytes> bytes = ReadBytes(BuildOutputFile(fixture + kLibrarySuffix));
    if (!bytes || bytes->empty()) throw std::runtime_error("fixture " + fixture + " is missing");
    return *bytes;
}

// What the loaded fixture at `componentPath` recorded last.
std::string LastCall(const fs::path& componentPath) {
    // Loading an already loaded library again gives the same module.
    ModuleHandle module = LoadModule(componentPath.string().c_str());
    auto lastCall = reinterpret_cast<const char* (*)()>(FindModuleSymbol(module, "fixture_last_call"));
    return lastCall != nullptr ? lastCall() : "<no fixture>";
}

// The user's folder for the component of this version under a base folder, as users find it.
fs::path UserComponentFolder(const fs::path& base) {
#ifdef _WIN32
    return base / "Zanthe Speed Test" / ZANTHE_VERSION;
#else
    return base / "zanthe-speedtest" / ZANTHE_VERSION;
#endif
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        fullFixture = FixtureBytes("loader_fixture_full");
        // The test program was built with the full fixture as its resource.
        ASSERT_EQ(EmbeddedComponentBytes(), fullFixture);
    }

    fs::path ComponentPath() const { return scratch.path() / TERN_COMPONENT_FILE_NAME; }

    Bytes fullFixture;
    ScratchDirectory scratch;
    // No test writes into the user's real folders.
    ScratchDirectory userBase;
    UserFolderOverride userFolder{userBase.path()};
};

TEST_F(LoaderTest, FirstStartWritesTheResourceAndBindsIt) {
    ProgramDirectoryOverride directory(scratch.WithSeparator());
    ASSERT_TRUE(TryLoadSocketComponent());
    EXPECT_EQ(ReadBytes(ComponentPath()), fullFixture);
    // Nothing else is left behind, in particular no temporary file.
    EXPECT_EQ(Snapshot(scratch.path()).size(), 1u);
}

// A folder that the Windows ANSI code page cannot spell (Cyrillic and Chinese together).
TEST_F(LoaderTest, FirstStartWorksInAFolderOfAnyName) {
    const fs::path folder = scratch.path() / fs::u8path("тест测速");
    ASSERT_TRUE(fs::create_directory(folder));
    ProgramDirectoryOverride directory((folder / "").u8string());
    ASSERT_TRUE(TryLoadSocketComponent());
    EXPECT_EQ(ReadBytes(folder / TERN_COMPONENT_FILE_NAME), fullFixture);
    EXPECT_EQ(Snapshot(scratch.path()).size(), 2u) << "the folder and the component, nothing else";
}

TEST_F(LoaderTest, ForwardingFunctionsReachEachEntryPoint) {
    ProgramDirectoryOverride directory(scratch.WithSeparator());
    ASSERT_TRUE(TryLoadSocketComponent());

    const uint8_t zeroBlock[4] = {0, 0, 0, 0};
    HP_CONNID connId = 0;
    char listenAddress[64] = {};
    int listenAddressLength = sizeof listenAddress;
    uint16_t listenPort = 0;
    char remoteAddress[64] = {};
    int remoteAddressLength = sizeof remoteAddress;
    uint16_t remotePort = 0;
    TERN_TCP_FIGURES serverFigures = {};
    TERN_TCP_FIGURES agentFigures = {};
    void* const h = reinterpret_cast<void*>(uintptr_t{42});
    struct Case {
        std::function<intptr_t()> call;
        intptr_t result;  // the fixture's own result, 0 for entry points without one
        const char* record;
    };
    const Case cases[] = {
        {[&] { return reinterpret_cast<intptr_t>(tern::Create_HP_TcpServerListener()); }, 101,
         "Create_HP_TcpServerListener()"},
        {[&] { return reinterpret_cast<intptr_t>(tern::Create_HP_TcpServer(h)); }, 102, "Create_HP_TcpServer(42)"},
        {[&] {
             tern::HP_Set_FN_Server_OnAccept(h, nullptr);
             return intptr_t{0};
         },
         0, "HP_Set_FN_Server_OnAccept(42,0)"},
        {[&] {
             tern::HP_Set_FN_Server_OnReceive(h, nullptr);
             return intptr_t{0};
         },
         0, "HP_Set_FN_Server_OnReceive(42,0)"},
        {[&] {
             tern::HP_Set_FN_Server_OnClose(h, nullptr);
             return intptr_t{0};
         },
         0, "HP_Set_FN_Server_OnClose(42,0)"},
        {[&] { return reinterpret_cast<intptr_t>(tern::Create_HP_TcpAgent(h)); }, 106, "Create_HP_TcpAgent(42)"},
        {[&] {
             tern::HP_Set_FN_Agent_OnReceive(h, nullptr);
             return intptr_t{0};
         },
         0, "HP_Set_FN_Agent_OnReceive(42,0)"},
        {[&] {
             tern::HP_Set_FN_Agent_OnClose(h, nullptr);
             return intptr_t{0};
         },
         0, "HP_Set_FN_Agent_OnClose(42,0)"},
        {[&] { return intptr_t{tern::HP_Agent_Start(h, "0.0.0.0", 0)}; }, 109, "HP_Agent_Start(42,0.0.0.0,0)"},
        {[&] {
             tern::HP_Server_SetWorkerThreadCount(h, 1);
             return intptr_t{0};
         },
         0, "HP_Server_SetWorkerThreadCount(42,1)"},
        {[&] { return intptr_t{tern::HP_Server_Start(h, "0.0.0.0", 5001)}; }, 111, "HP_Server_Start(42,0.0.0.0,5001)"},
        {[&] { return reinterpret_cast<intptr_t>(tern::Create_HP_TcpAgentListener()); }, 112,
         "Create_HP_TcpAgentListener()"},
        {[&] { return intptr_t{tern::HP_Server_Send(h, 7, zeroBlock, 4096)}; }, 113, "HP_Server_Send(42,7,0,4096)"},
        {[&] { return intptr_t{tern::HP_Agent_Connect(h, "127.0.0.1", 5001, &connId)}; }, 114,
         "HP_Agent_Connect(42,127.0.0.1,5001)"},
        {[&] { return intptr_t{tern::HP_Agent_Send(h, 7, zeroBlock, 4)}; }, 115, "HP_Agent_Send(42,7,0,4)"},
        {[&] {
             tern::HP_Server_SetSendPolicy(h, 2);
             return intptr_t{0};
         },
         0, "HP_Server_SetSendPolicy(42,2)"},
        {[&] { return intptr_t{tern::HP_Server_Stop(h)}; }, 117, "HP_Server_Stop(42)"},
        {[&] {
             tern::Destroy_HP_TcpServer(h);
             return intptr_t{0};
         },
         0, "Destroy_HP_TcpServer(42)"},
        {[&] {
             tern::Destroy_HP_TcpAgent(h);
             return intptr_t{0};
         },
         0, "Destroy_HP_TcpAgent(42)"},
        {[&] {
             tern::Destroy_HP_TcpServerListener(h);
             return intptr_t{0};
         },
         0, "Destroy_HP_TcpServerListener(42)"},
        {[&] {
             tern::Destroy_HP_TcpAgentListener(h);
             return intptr_t{0};
         },
         0, "Destroy_HP_TcpAgentListener(42)"},
        {[&] {
             tern::HP_Set_FN_Server_OnSend(h, nullptr);
             return intptr_t{0};
         },
         0, "HP_Set_FN_Server_OnSend(42,0)"},
        {[&] { return intptr_t{tern::HP_Server_GetLastError(h)}; }, 123, "HP_Server_GetLastError(42)"},
        {[&] { return intptr_t{tern::HP_Agent_GetLastError(h)}; }, 124, "HP_Agent_GetLastError(42)"},
        {[&] {
             return intptr_t{tern::HP_Server_GetListenAddress(h, listenAddress, &listenAddressLength, &listenPort)};
         },
         125, "HP_Server_GetListenAddress(42,64)"},
        {[&] {
             tern::HP_Server_SetUserData(h, reinterpret_cast<void*>(uintptr_t{9}));
             return intptr_t{0};
         },
         0, "HP_Server_SetUserData(42,9)"},
        {[&] { return reinterpret_cast<intptr_t>(tern::HP_Server_GetUserData(h)); }, 127, "HP_Server_GetUserData(42)"},
        {[&] {
             tern::HP_Agent_SetUserData(h, reinterpret_cast<void*>(uintptr_t{9}));
             return intptr_t{0};
         },
         0, "HP_Agent_SetUserData(42,9)"},
        {[&] { return reinterpret_cast<intptr_t>(tern::HP_Agent_GetUserData(h)); }, 129, "HP_Agent_GetUserData(42)"},
        {[&] {
             tern::HP_Agent_SetWorkerThreadCount(h, 3);
             return intptr_t{0};
         },
         0, "HP_Agent_SetWorkerThreadCount(42,3)"},
        {[&] {
             tern::HP_Agent_SetDiscardReceived(h, 1);
             return intptr_t{0};
         },
         0, "HP_Agent_SetDiscardReceived(42,1)"},
        {[&] {
             return intptr_t{tern::HP_Server_GetRemoteAddress(h, 77, remoteAddress, &remoteAddressLength, &remotePort)};
         },
         130, "HP_Server_GetRemoteAddress(42,77,64)"},
        {[&] { return intptr_t{tern::HP_Server_Disconnect(h, 77, 1)}; }, 131, "HP_Server_Disconnect(42,77,1)"},
        {[&] {
             tern::HP_Set_FN_Agent_OnSend(h, nullptr);
             return intptr_t{0};
         },
         0, "HP_Set_FN_Agent_OnSend(42,0)"},
        {[&] { return intptr_t{tern::HP_Server_SetConnectionDiscard(h, 77, 1)}; }, 133,
         "HP_Server_SetConnectionDiscard(42,77,1)"},
        {[&] { return intptr_t{tern::HP_Agent_SetConnectionDiscard(h, 78, 0)}; }, 134,
         "HP_Agent_SetConnectionDiscard(42,78,0)"},
        {[&] { return intptr_t{tern::HP_Agent_Disconnect(h, 79, 1)}; }, 135, "HP_Agent_Disconnect(42,79,1)"},
        {[&] { return intptr_t{tern::HP_Server_SendZeros(h, 80, 4096)}; }, 136, "HP_Server_SendZeros(42,80,4096)"},
        {[&] { return intptr_t{tern::HP_Agent_SendZeros(h, 81, 1048576)}; }, 137,
         "HP_Agent_SendZeros(42,81,1048576)"},
        {[&] { return intptr_t{tern::HP_Server_GetTcpFigures(h, 82, &serverFigures)}; }, 138,
         "HP_Server_GetTcpFigures(42,82)"},
        {[&] { return intptr_t{tern::HP_Agent_GetTcpFigures(h, 83, &agentFigures)}; }, 139,
         "HP_Agent_GetTcpFigures(42,83)"},
        {[&] { return intptr_t{tern::HP_Server_SetConnectionCongestion(h, 84, "reno")}; }, 140,
         "HP_Server_SetConnectionCongestion(42,84,reno)"},
        {[&] { return intptr_t{tern::HP_Agent_SetConnectionCongestion(h, 85, "cubic")}; }, 141,
         "HP_Agent_SetConnectionCongestion(42,85,cubic)"},
        {[&] { return intptr_t{tern::HP_Server_SetConnectionNoDelay(h, 86, 1)}; }, 142,
         "HP_Server_SetConnectionNoDelay(42,86,1)"},
        {[&] { return intptr_t{tern::HP_Agent_SetConnectionNoDelay(h, 87, 0)}; }, 143,
         "HP_Agent_SetConnectionNoDelay(42,87,0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(LastCall(ComponentPath()), std::string("full:") + c.record);
    }
    // Results that come back through an argument reach the caller too.
    EXPECT_EQ(connId, HP_CONNID{77});
    EXPECT_STREQ(listenAddress, "127.0.0.9");
    EXPECT_EQ(listenAddressLength, 10);
    EXPECT_EQ(listenPort, 4321);
    EXPECT_STREQ(remoteAddress, "::1");
    EXPECT_EQ(remoteAddressLength, 4);
    EXPECT_EQ(remotePort, 5432);
    EXPECT_EQ(serverFigures.present, std::uint32_t{TERN_TCP_RTT});
    EXPECT_EQ(serverFigures.rttUs, 1234u);
    EXPECT_EQ(agentFigures.present, std::uint32_t{TERN_TCP_MSS});
    EXPECT_EQ(agentFigures.mssBytes, 1448u);
}

TEST_F(LoaderTest, ExistingLibraryIsUsedAsItIs) {
    // An older or foreign library of the component's name is neither compared nor replaced.
    const Bytes foreign = FixtureBytes("loader_fixture_foreign");
    ASSERT_NE(foreign, fullFixture);
    WriteBytes(ComponentPath(), foreign);

    ProgramDirectoryOverride directory(scratch.WithSeparator());
    ASSERT_TRUE(TryLoadSocketComponent());
    EXPECT_EQ(ReadBytes(ComponentPath()), foreign);
    tern::Create_HP_TcpServerListener();
    EXPECT_EQ(LastCall(ComponentPath()), "foreign:Create_HP_TcpServerListener()");
}

// What an older version, a broken copy or a build for another processor leaves in the component's
// place, none of which can be bound.
struct UnusableComponent {
    const char* what;
    std::function<void(const fs::path&)> place;
};

std::vector<UnusableComponent> UnusableComponents(const Bytes& fullFixture) {
    const Bytes missingOne = FixtureBytes("loader_fixture_missing_one");
    return {
        {"an empty file", [](const fs::path& p) { WriteBytes(p, {}); }},
        // Cut inside the parts that are loaded: only the headers and the start of the first segment.
        {"a half-written library",
         [=](const fs::path& p) { WriteBytes(p, Bytes(fullFixture.begin(), fullFixture.begin() + 2048)); }},
        {"no library at all",
         [](const fs::path& p) {
             WriteBytes(p, {'M', 'Z', 'n', 'o', 't'});
         }},
        {"a library without one entry point", [=](const fs::path& p) { WriteBytes(p, missingOne); }},
    };
}

TEST_F(LoaderTest, UnusableComponentIsReplacedByTheProgramsOwn) {
    for (const UnusableComponent& c : UnusableComponents(fullFixture)) {
        SCOPED_TRACE(c.what);
        ScratchDirectory programDirectory;
        const fs::path path = programDirectory.path() / TERN_COMPONENT_FILE_NAME;
        c.place(path);

        ProgramDirectoryOverride directory(programDirectory.WithSeparator());
        ASSERT_TRUE(TryLoadSocketComponent());
        EXPECT_EQ(ReadBytes(path), fullFixture);
        EXPECT_EQ(Snapshot(programDirectory.path()).size(), 1u) << "the component alone, no temporary file";
        tern::Create_HP_TcpServerListener();
        EXPECT_EQ(LastCall(path), "full:Create_HP_TcpServerListener()");
        EXPECT_TRUE(Snapshot(userBase.path()).empty()) << "nothing in the user's folder";
    }
}

// Places beside the program that take no usable component; each is made under a scratch folder and
// returns the program's folder.
struct UnwritableProgramFolder {
    const char* what;
    std::function<fs::path(const fs::path&)> make;
};

const UnwritableProgramFolder kUnwritableProgramFolders[] = {
    {"a folder that takes no file (it does not exist)", [](const fs::path& top) { return top / "missing"; }},
    {"a directory in the component's place",
     [](const fs::path& top) {
         fs::create_directories(top / TERN_COMPONENT_FILE_NAME);
         return top;
     }},
};

// Where nothing usable can be put beside the program, the component goes to the user's folder for
// this version and is loaded from there; what lies beside the program is left as it is.
TEST_F(LoaderTest, ComponentThatCannotBeUsedBesideTheProgramGoesToTheUsersFolder) {
    for (const UnwritableProgramFolder& c : kUnwritableProgramFolders) {
        SCOPED_TRACE(c.what);
        ScratchDirectory top;
        ScratchDirectory base;
        UserFolderOverride user(base.path());
        const fs::path program = c.make(top.path());
        const auto before = Snapshot(top.path());

        ProgramDirectoryOverride directory((program / "").string());
        ASSERT_TRUE(TryLoadSocketComponent());
        EXPECT_EQ(Snapshot(top.path()), before);
        const fs::path component = UserComponentFolder(base.path()) / TERN_COMPONENT_FILE_NAME;
        EXPECT_EQ(ReadBytes(component), fullFixture);
        EXPECT_EQ(Snapshot(base.path()).size(), 3u) << "the two folders and the component, nothing else";
        tern::Create_HP_TcpServerListener();
        EXPECT_EQ(LastCall(component), "full:Create_HP_TcpServerListener()");
    }
}

TEST_F(LoaderTest, UsersCopyIsUsedAsItIsOrReplacedWhenUnusable) {
    struct Case {
        const char* what;
        Bytes inUsersFolder;
        Bytes expected;
    };
    const Bytes foreign = FixtureBytes("loader_fixture_foreign");
    const Case cases[] = {
        {"a library that binds", foreign, foreign},
        {"a library without one entry point", FixtureBytes("loader_fixture_missing_one"), fullFixture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory base;
        UserFolderOverride user(base.path());
        const fs::path component = UserComponentFolder(base.path()) / TERN_COMPONENT_FILE_NAME;
        fs::create_directories(component.parent_path());
        WriteBytes(component, c.inUsersFolder);

        // The program's folder cannot take the component: it does not exist.
        ProgramDirectoryOverride directory((scratch.path() / "missing" / "").string());
        ASSERT_TRUE(TryLoadSocketComponent());
        EXPECT_EQ(ReadBytes(component), c.expected);
        EXPECT_EQ(Snapshot(base.path()).size(), 3u) << "the two folders and the component, nothing else";
    }
}

TEST_F(LoaderTest, StartFailsWhenNeitherFolderTakesAUsableComponent) {
    // A user folder below a plain file cannot be made.
    UserFolderOverride blocked(BuildOutputFile(std::string("loader_fixture_full") + kLibrarySuffix) / "below");
    for (const UnwritableProgramFolder& c : kUnwritableProgramFolders) {
        SCOPED_TRACE(c.what);
        ScratchDirectory top;
        const fs::path program = c.make(top.path());
        const auto before = Snapshot(top.path());

        ProgramDirectoryOverride directory((program / "").string());
        EXPECT_FALSE(TryLoadSocketComponent());
        EXPECT_EQ(Snapshot(top.path()), before);
    }
}

TEST_F(LoaderTest, ExtractionFailsWithoutLeavingAnythingBehind) {
    fs::create_directory(scratch.path() / "in-the-way");
    WriteBytes(scratch.path() / "already-there", {'o', 'l', 'd'});
    struct Case {
        const char* what;
        const char* name;
        fs::path path;
    };
    const Case cases[] = {
        {"no resource of that name", "NoSuchResource", scratch.path() / "new-file"},
        {"a directory in the way", "TernSocket", scratch.path() / "in-the-way"},
        {"a file that appeared meanwhile", "TernSocket", scratch.path() / "already-there"},
        {"a directory that does not exist", "TernSocket", scratch.path() / "missing" / "new-file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = Snapshot(scratch.path());
        EXPECT_EQ(ExtractResourceToFile(c.name, c.path.string().c_str()), 0);
        EXPECT_EQ(Snapshot(scratch.path()), before);
    }
}

TEST_F(LoaderTest, ExtractionFindsTheResourceWhateverTheCaseOfItsName) {
    const fs::path path = scratch.path() / "component";
    EXPECT_EQ(ExtractResourceToFile("ternSOCKET", path.string().c_str()), 1);
    EXPECT_EQ(ReadBytes(path), fullFixture);
}

#ifndef _WIN32
TEST_F(LoaderTest, WriteThatFailsHalfwayLeavesNoFile) {
    // A file size limit below the library's size makes the write fail part way, as a full disk
    // would. It is set in a child process so that the test program itself is not limited.
    const std::string path = (scratch.path() / TERN_COMPONENT_FILE_NAME).string();
    ASSERT_GT(fullFixture.size(), 4096u);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) std::_Exit(2);
        std::_Exit(ExtractResourceToFile("TernSocket", path.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the extraction did not report the failed write";
    EXPECT_TRUE(Snapshot(scratch.path()).empty());
}
#endif

TEST_F(LoaderTest, LongProgramDirectoryIsUsedWholeOrFailsCleanly) {
    // Lengths of the program directory: one whose component path passes 255 characters within the
    // file name, one that is itself longer than the system's classic limit of 260.
    for (const std::size_t length : {std::size_t{250}, std::size_t{300}}) {
        SCOPED_TRACE(length);
        ScratchDirectory base;
        std::string directory = base.WithSeparator();
        std::error_code error;
        while (directory.size() < length) {
            const std::size_t rest = length - directory.size();
            directory += std::string(rest > 101 ? 100 : rest > 1 ? rest - 1 : 1, 'd');
            directory += fs::path::preferred_separator;
            fs::create_directory(directory, error);
        }
        if (error || !fs::is_directory(directory)) GTEST_SKIP() << "no long directory here: " << error.message();
        const std::string componentPath = directory + TERN_COMPONENT_FILE_NAME;
        const std::string cutPath = componentPath.substr(0, 255);

        ProgramDirectoryOverride override(directory);
        const bool loaded = TryLoadSocketComponent();
#ifndef _WIN32
        // Linux has no such limit: the long directory simply works.
        EXPECT_TRUE(loaded) << componentPath;
#endif
        // Whatever the outcome, nothing is written under a shortened path, and nothing but the
        // component itself under its full one.
        EXPECT_FALSE(fs::exists(cutPath, error)) << cutPath;
        EXPECT_FALSE(error) << error.message();
        if (loaded) {
            EXPECT_EQ(ReadBytes(componentPath), fullFixture);
        } else {
            EXPECT_FALSE(fs::exists(componentPath, error)) << componentPath;
            EXPECT_FALSE(error) << error.message();
        }
#ifndef _WIN32
        // The C++ library of the Windows build cannot list a directory this deep.
        std::vector<std::string> written;
        for (fs::directory_iterator it(directory), end; it != end; ++it) {
            written.push_back(it->path().filename().string());
        }
        EXPECT_EQ(written, std::vector<std::string>{TERN_COMPONENT_FILE_NAME});
#endif
    }
}

int ReportAndReturnSeven(const char* utf8Message) {
    std::fprintf(stderr, "report:[%s]\n", utf8Message);
    return 7;
}

TEST(LoaderDeathTest, FailedStartReportsAndEndsWithTheReportsExitCode) {
    // The child runs this test again from the start, so it gets a program directory that is never
    // created and leaves nothing behind: there the component can be neither written nor loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Nor in the user's folder, which lies below a plain file.
    UserFolderOverride userFolder(BuildOutputFile(std::string("loader_fixture_full") + kLibrarySuffix) / "below");
    const fs::path missing = fs::temp_directory_path() / "zanthe-loader-missing" / "program";
    ASSERT_FALSE(fs::exists(missing));
    ProgramDirectoryOverride directory((missing / "").string());
    EXPECT_EXIT(
        {
            SetComponentFailureReport(ReportAndReturnSeven);
            LoadSocketComponent();
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(7), "report:\\[初始化socket组件失败\\]");
    // Without a report of the front end's, the text goes to stderr and the exit code is 1.
    EXPECT_EXIT(
        {
            SetComponentFailureReport(nullptr);
            LoadSocketComponent();
            std::_Exit(99);
        },
        ::testing::ExitedWithCode(1), "初始化socket组件失败");
}

TEST_F(LoaderTest, SuccessfulStartReturns) {
    ProgramDirectoryOverride directory(scratch.WithSeparator());
    SetComponentFailureReport(ReportAndReturnSeven);
    LoadSocketComponent();
    SetComponentFailureReport(nullptr);
    EXPECT_EQ(ReadBytes(ComponentPath()), fullFixture);
}

}  // namespace
