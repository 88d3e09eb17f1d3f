// Drives ZantheSpeedTest.exe from outside, through its window handles, the way a user would: every
// run starts a copy of the program in a fresh directory and looks only at what it shows and writes.
// Network traffic goes to 127.0.0.1 only; Test is pressed only after the address box has been set
// to a loopback address.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <utility>

#include "app/default_port_text.h"
#include "tests/support/test_net.h"
#include "tests/win32/program_under_test.h"

namespace {

const std::wstring kTitle = L"Zanthe网络测速器";
const wchar_t* const kDialogClass = L"#32770";
constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kExitTimeoutMs = 15000;

enum Id : int {
    kGroup = 9999,
    kPortLabel = 1000,
    kPortEdit = 1001,
    kListen = 1002,
    kServerStop = 1003,
    kServerSpeed = 1004,
    kAddrLabel = 2000,
    kAddrEdit = 2001,
    kTest = 2002,
    kClientStop = 2003,
    kClientSpeed = 2004,
};

constexpr DWORD kGroupStyle = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;
constexpr DWORD kStaticStyle = WS_CHILD | WS_VISIBLE | SS_LEFT;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;

const std::wstring kDefaultPortText = L"48479";
const std::wstring kDefaultAddressText = Wide(kDefaultServerAddress) + L":" + kDefaultPortText;

struct ExpectedControl {
    int id;
    const wchar_t* className;
    DWORD style;
    DWORD exStyle;
    std::wstring text;
    RECT rect;  // left, top, right, bottom in the dialog's client area
};

// The dialog is centred on the primary monitor's work area, whatever its size.
void ExpectCentredOnTheWorkArea(HWND dialog) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT outer{};
    GetWindowRect(dialog, &outer);
    EXPECT_EQ(outer.left, (work.left + work.right - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, (work.top + work.bottom - (outer.bottom - outer.top)) / 2);
}

// The dialog's children in creation order, which is also their Z order and their Tab order.
const ExpectedControl kExpectedControls[] = {
    {kGroup, L"Button", kGroupStyle, 0, L"服务端", {3, 8, 557, 158}},
    {kPortLabel, L"Static", kStaticStyle, 0, L"端口:", {20, 62, 80, 102}},
    {kPortEdit, L"Edit", kEditStyle, WS_EX_CLIENTEDGE, kDefaultPortText, {80, 56, 320, 96}},
    {kListen, L"Button", kButtonStyle, 0, L"监听", {330, 56, 430, 96}},
    {kServerStop, L"Button", kButtonStyle, 0, L"停止", {440, 56, 540, 96}},
    {kServerSpeed, L"Static", kStaticStyle, 0, L"", {20, 112, 550, 152}},
    {kGroup, L"Button", kGroupStyle, 0, L"客户端", {3, 178, 557, 328}},
    {kAddrLabel, L"Static", kStaticStyle, 0, L"IP:", {20, 232, 80, 272}},
    {kAddrEdit, L"Edit", kEditStyle, WS_EX_CLIENTEDGE, kDefaultAddressText, {80, 226, 320, 266}},
    {kTest, L"Button", kButtonStyle, 0, L"测速", {330, 226, 430, 266}},
    {kClientStop, L"Button", kButtonStyle, 0, L"停止", {440, 226, 540, 266}},
    {kClientSpeed, L"Static", kStaticStyle, 0, L"", {20, 282, 450, 322}},
};

// The enabled state of the six controls that the commands switch, in this order.
const int kSwitchedControls[] = {kPortEdit, kListen, kServerStop, kAddrEdit, kTest, kClientStop};
struct GroupStates {
    bool portEdit, listen, serverStop, addrEdit, test, clientStop;
};
constexpr GroupStates kBothIdle{true, true, false, true, true, false};
constexpr GroupStates kListening{false, false, true, true, true, false};
constexpr GroupStates kBothRunning{false, false, true, false, false, true};
constexpr GroupStates kTesting{true, true, false, false, false, true};

constexpr COLORREF kSpeedBlue = RGB(0, 0, 255);

std::string Describe(const GroupStates& s) {
    std::string out;
    for (bool enabled : {s.portEdit, s.listen, s.serverStop, s.addrEdit, s.test, s.clientStop}) {
        out += enabled ? '1' : '0';
    }
    return out;
}

std::string StatesOf(HWND dialog) {
    std::string out;
    for (int id : kSwitchedControls) {
        out += IsWindowEnabled(GetDlgItem(dialog, id)) ? '1' : '0';
    }
    return out;
}

// A size as the speed labels and the logs show it: "0", "532B", "1.30KB", "22.9MB" and so on.
const std::string kSize = "(0|[0-9]+B|[0-9]+(\\.[0-9]+)?[KMGTPE]B)";
const std::regex kLabelForm("^当前速度:" + kSize + "/S,平均速度:" + kSize + "/S$");
const std::regex kLogLineForm("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  " + kSize + "/S\r\n$");

// A speed label with a well-formed text whose figure for the last second is not zero.
bool ShowsTraffic(HWND label) {
    std::smatch match;
    const std::string text = Utf8(TextOf(label));
    return std::regex_match(text, match, kLabelForm) && match[1] != "0";
}

// The program, started from its own directory, with its dialog found and shown.
class RunningDialog : public ::testing::Test {
protected:
    void SetUp() override { StartWith(SW_SHOWNORMAL); }

    void StartWith(WORD showCommand) {
        ASSERT_TRUE(program.Start(showCommand));
        dialog = program.WaitForWindow(kDialogClass, kTitle, kStartTimeoutMs);
        ASSERT_NE(dialog, nullptr) << "no dialog titled " << Utf8(kTitle);
    }

    HWND Control(int id) const { return GetDlgItem(dialog, id); }

    void Listen(int port) {
        ASSERT_TRUE(SetTextOf(Control(kPortEdit), std::to_wstring(port)));
        ASSERT_TRUE(ClickButton(dialog, kListen));
    }

    // Only ever towards 127.0.0.1: the address box is set and read back before Test is pressed.
    void TestAt(int port) {
        const std::wstring address = L"127.0.0.1:" + std::to_wstring(port);
        ASSERT_TRUE(SetTextOf(Control(kAddrEdit), address));
        ASSERT_EQ(TextOf(Control(kAddrEdit)), address);
        ASSERT_TRUE(ClickButton(dialog, kTest));
    }

    // Listen at a port that was free a moment ago; the port the server listens on, 0 when it never
    // did. When another program took the port first, the server side stays idle and Listen is
    // tried again on a new port.
    int ListenOnFreePort() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int port = testnet::FreeLoopbackPort();
            if (port == 0) {
                continue;
            }
            Listen(port);
            if (IsWindowEnabled(Control(kServerStop))) {
                return port;
            }
        }
        return 0;
    }

    // Listen and Test against each other in this one program, until both labels show traffic.
    void RunLoopbackTest() {
        const int port = ListenOnFreePort();
        ASSERT_NE(port, 0);
        TestAt(port);
        EXPECT_EQ(StatesOf(dialog), Describe(kBothRunning));
        EXPECT_TRUE(WaitUntil(10000, [&] { return ShowsTraffic(Control(kServerSpeed)); }))
            << Utf8(TextOf(Control(kServerSpeed)));
        EXPECT_TRUE(WaitUntil(10000, [&] { return ShowsTraffic(Control(kClientSpeed)); }))
            << Utf8(TextOf(Control(kClientSpeed)));
    }

    ProgramUnderTest program;
    HWND dialog = nullptr;
};

TEST_F(RunningDialog, ShowsTitleClientAreaAndPlacement) {
    EXPECT_EQ(TextOf(dialog), kTitle);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 560);
    EXPECT_EQ(client.bottom, 350);

    const DWORD style = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), static_cast<DWORD>(WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_POPUP | WS_CHILD), 0u);
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);

    ExpectCentredOnTheWorkArea(dialog);

    // The first start wrote the component next to the program: the bytes of its resource.
    std::string written;
    ASSERT_TRUE(ReadWholeFile(program.Directory().File(L"TernSocket.dll"), &written));
    ProgramResources resources;
    EXPECT_EQ(written, resources.Bytes(L"TernSocket", RT_RCDATA));
}

// The resources that the program's module carries. (Wine answers WM_GETICON through a dialog's
// default procedure with 0, so the icons are checked where they come from.)
TEST(Resources, CarryTheIconGroupAndTheManifest) {
    ProgramResources resources;
    ASSERT_TRUE(resources.Loaded());

    // The icon group 100: one image of 47 x 48 pixels at 32 bits per pixel.
    const std::string group = resources.Bytes(MAKEINTRESOURCEW(100), RT_GROUP_ICON);
    ASSERT_EQ(group.size(), 6u + 14u);
    auto word = [&group](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(group[at]) | static_cast<unsigned char>(group[at + 1])
                                                                                 << 8);
    };
    EXPECT_EQ(word(2), 1u);  // type: icon
    EXPECT_EQ(word(4), 1u);  // one image
    EXPECT_EQ(static_cast<unsigned char>(group[6]), 47);
    EXPECT_EQ(static_cast<unsigned char>(group[7]), 48);
    EXPECT_EQ(word(6 + 6), 32u);
    for (int size : {32, 16}) {
        HANDLE icon = LoadImageW(resources.Module(), MAKEINTRESOURCEW(100), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << size;
        DestroyIcon(static_cast<HICON>(icon));
    }

    // The manifest asks for Common Controls 6 of the build's own processor architecture.
    const std::string manifest = resources.Bytes(MAKEINTRESOURCEW(1), RT_MANIFEST);
    EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
        << manifest;
#ifdef _WIN64
    const char* architecture = "processorArchitecture=\"amd64\"";
#else
    const char* architecture = "processorArchitecture=\"x86\"";
#endif
    EXPECT_NE(manifest.find(architecture), std::string::npos) << manifest;

    // DPI-aware, per monitor (v2) and else system-wide, and the systems it is meant for.
    const char* const declarations[] = {
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // Windows 8
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // Windows 8.1
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
    };
    for (const char* declaration : declarations) {
        EXPECT_NE(manifest.find(declaration), std::string::npos) << declaration;
    }

    EXPECT_FALSE(resources.Bytes(L"TernSocket", RT_RCDATA).empty());
}

TEST_F(RunningDialog, CreatesTheTwelveControlsInTabOrder) {
    const std::vector<HWND> children = ChildrenOf(dialog);
    ASSERT_EQ(children.size(), std::size(kExpectedControls));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const ExpectedControl& expected = kExpectedControls[i];
        HWND child = children[i];
        SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(expected.id));
        EXPECT_EQ(GetDlgCtrlID(child), expected.id);
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), expected.className), 0) << Utf8(ClassOf(child));
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)) & ~static_cast<DWORD>(WS_DISABLED),
                  expected.style);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE)), expected.exStyle);
        EXPECT_EQ(TextOf(child), expected.text) << Utf8(TextOf(child));
        const RECT rect = RectIn(child, dialog);
        EXPECT_EQ(rect.left, expected.rect.left);
        EXPECT_EQ(rect.top, expected.rect.top);
        EXPECT_EQ(rect.right, expected.rect.right);
        EXPECT_EQ(rect.bottom, expected.rect.bottom);
    }
}

// Each step's command, then the enabled states it must leave behind.
TEST_F(RunningDialog, SwitchesGroupStatesOnCommands) {
    testnet::ListeningPort taken(testnet::ListenOn::kAnyAddress);
    ASSERT_NE(taken.Port(), 0);
    // Held for the whole table, so that nothing can start listening there before the failed Test.
    testnet::RefusingPort dead;
    ASSERT_NE(dead.Port(), 0);
    int listenPort = 0;

    struct Step {
        const char* name;
        std::function<void()> command;
        GroupStates expected;
    };
    const Step steps[] = {
        {"at start", [] {}, kBothIdle},
        {"Listen", [&] { listenPort = ListenOnFreePort(); }, kListening},
        {"server Stop", [&] { ClickButton(dialog, kServerStop); }, kBothIdle},
        {"Listen on a port another socket holds", [&] { Listen(taken.Port()); }, kBothIdle},
        {"Test at a loopback port where nothing listens", [&] { TestAt(dead.Port()); }, kBothIdle},
        {"Listen again after a failed Listen", [&] { Listen(listenPort); }, kListening},
        {"server Stop again", [&] { ClickButton(dialog, kServerStop); }, kBothIdle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.command();
        EXPECT_EQ(StatesOf(dialog), Describe(step.expected));
    }
    EXPECT_TRUE(program.Running());
}

// Enter and Escape reach the dialog as IDOK and IDCANCEL, whether typed into a text box or sent as
// commands; neither closes the dialog or changes any control.
TEST_F(RunningDialog, IgnoresEnterAndEscape) {
    const std::vector<HWND> children = ChildrenOf(dialog);
    auto snapshot = [&] {
        std::wstring all;
        for (HWND child : children) {
            all += TextOf(child) + (IsWindowEnabled(child) ? L"|1|" : L"|0|");
        }
        return all;
    };
    const std::wstring before = snapshot();
    HWND portEdit = Control(kPortEdit);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(portEdit, EM_SETMODIFY, FALSE, 0, SMTO_NORMAL, 5000, &ignored);

    PostMessageW(portEdit, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(portEdit, WM_KEYUP, VK_RETURN, 0xC01C0001);
    PostMessageW(portEdit, WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(portEdit, WM_KEYUP, VK_ESCAPE, 0xC0010001);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // Posted messages are handled in order: once this last one has reached the edit box, every key
    // and command before it has been handled too.
    PostMessageW(portEdit, EM_SETMODIFY, TRUE, 0);
    EXPECT_TRUE(WaitUntil(5000, [&] {
        DWORD_PTR modified = 0;
        return SendMessageTimeoutW(portEdit, EM_GETMODIFY, 0, 0, SMTO_NORMAL, 5000, &modified) && modified != 0;
    }));

    EXPECT_TRUE(IsWindow(dialog));
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(Utf8(snapshot()), Utf8(before));
}

// Enter on a focused button, the main key's or the keypad's, presses that button, as Space does,
// and the dialog stays open.
TEST_F(RunningDialog, EnterPressesTheFocusedButton) {
    const int port = testnet::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(SetTextOf(Control(kPortEdit), std::to_wstring(port)));
    constexpr LPARAM kKeypad = 1 << 24;  // the extended-key flag: Enter on the keypad
    const struct {
        const char* name;
        int button;
        LPARAM keyFlags;
        GroupStates expected;
    } cases[] = {
        {"Return on Listen", kListen, 0, kListening},
        {"keypad Enter on the server's Stop", kServerStop, kKeypad, kBothIdle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HWND button = Control(c.button);
        PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(button), TRUE);
        PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0x001C0001 | c.keyFlags);
        PostMessageW(button, WM_KEYUP, VK_RETURN, 0xC01C0001 | c.keyFlags);
        EXPECT_TRUE(WaitUntil(5000, [&] { return StatesOf(dialog) == Describe(c.expected); })) << StatesOf(dialog);
    }
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_TRUE(program.Running());
}

TEST_F(RunningDialog, MeasuresALoopbackTestAndLogsIt) {
    RunLoopbackTest();

    // The speed labels draw in blue; the other texts keep the system's colour.
    for (int id : {kServerSpeed, kClientSpeed}) {
        EXPECT_GT(FindScreenPixels(Control(id), kSpeedBlue).count, 0) << id;
    }
    for (int id : {kPortLabel, kAddrLabel}) {
        EXPECT_EQ(FindScreenPixels(Control(id), kSpeedBlue).count, 0) << id;
    }

    // Stopping the server ends the connection: the client's label turns to a current speed of 0, a
    // shorter text, and nothing of the longer text may remain to the right of it.
    const int longTextEnd = FindScreenPixels(Control(kClientSpeed), kSpeedBlue).rightmostColumn;
    ASSERT_TRUE(ClickButton(dialog, kServerStop));
    EXPECT_EQ(StatesOf(dialog), Describe(kTesting));
    EXPECT_TRUE(WaitUntil(10000, [&] { return Utf8(TextOf(Control(kClientSpeed))).rfind("当前速度:0/S,", 0) == 0; }))
        << Utf8(TextOf(Control(kClientSpeed)));
    // The text is set before the label is repainted.
    EXPECT_TRUE(WaitUntil(10000, [&] {
        return FindScreenPixels(Control(kClientSpeed), kSpeedBlue).rightmostColumn < longTextEnd;
    })) << Utf8(TextOf(Control(kClientSpeed)));

    ASSERT_TRUE(ClickButton(dialog, kClientStop));
    EXPECT_EQ(StatesOf(dialog), Describe(kBothIdle));

    // Both sides re-create their log; they share one slot, so the lines of both monitors go to the
    // log opened last. Every complete line of either log is well formed.
    std::size_t lines = 0;
    for (const wchar_t* name : {L"SpeedTestServer.Log", L"SpeedTestClient.Log"}) {
        SCOPED_TRACE(Utf8(name));
        std::string content;
        ASSERT_TRUE(ReadWholeFile(program.Directory().File(name), &content));
        std::size_t start = 0;
        for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = content.substr(start, end + 2 - start);
            EXPECT_TRUE(std::regex_match(line, kLogLineForm)) << line;
            ++lines;
        }
        EXPECT_EQ(start, content.size()) << "unterminated line: " << content.substr(start);
    }
    EXPECT_GE(lines, 1u);
}

// The close box (WM_CLOSE), Close on the window menu and Alt+F4 (SC_CLOSE) end the program at once
// with exit code 0, also while a server listens and a test runs.
TEST_F(RunningDialog, ClosingEndsTheProgramWhileATestRuns) {
    RunLoopbackTest();
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(program.WaitForExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(RunningDialog, CloseFromTheWindowMenuEndsTheProgram) {
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    DWORD code = 1;
    ASSERT_TRUE(program.WaitForExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
}

// Started minimised or maximised from a shortcut, the dialog still comes up in its normal size.
class StartUpShowCommand : public RunningDialog, public ::testing::WithParamInterface<WORD> {
protected:
    void SetUp() override { StartWith(GetParam()); }
};

TEST_P(StartUpShowCommand, ShowsTheDialogNormally) {
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_FALSE(IsIconic(dialog));
    EXPECT_FALSE(IsZoomed(dialog));
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 560);
    EXPECT_EQ(client.bottom, 350);
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, StartUpShowCommand,
                         ::testing::Values(SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE, SW_HIDE));

// The system's fixed value for per-monitor DPI awareness.
using DpiContext = HANDLE;
const DpiContext kPerMonitorAware = reinterpret_cast<DpiContext>(static_cast<INT_PTR>(-3));

// The dialog on a display at 144 DPI (150 %): its own test entry runs it in a wine prefix whose
// display is set so. The program draws itself at that scale, its font and every pixel size 1.5
// times those at 96 DPI, and the system stretches nothing.
class ScaledDialog : public RunningDialog {
protected:
    void SetUp() override {
        // The driver sees the dialog's own pixels only when it is DPI-aware itself. The function is
        // looked up at run time, as it is missing before Windows 10.
        using SetThreadContext = DpiContext(WINAPI*)(DpiContext);
        const auto setThreadContext = reinterpret_cast<SetThreadContext>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
        ASSERT_NE(setThreadContext, nullptr);
        ASSERT_NE(setThreadContext(kPerMonitorAware), nullptr);
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        ASSERT_EQ(dpi, 144) << "the display is not at 144 DPI";
        RunningDialog::SetUp();
    }

    static int Scaled(LONG pixels) { return MulDiv(pixels, 144, 96); }
};

TEST_F(ScaledDialog, DrawsItselfAtTheDisplaysScale) {
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 840);
    EXPECT_EQ(client.bottom, 525);
    ExpectCentredOnTheWorkArea(dialog);

    // Every edge where it is at 96 DPI, times 1.5; the order is unchanged.
    const std::vector<HWND> children = ChildrenOf(dialog);
    ASSERT_EQ(children.size(), std::size(kExpectedControls));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const ExpectedControl& expected = kExpectedControls[i];
        SCOPED_TRACE("control " + std::to_string(i) + ", id " + std::to_string(expected.id));
        EXPECT_EQ(GetDlgCtrlID(children[i]), expected.id);
        const RECT rect = RectIn(children[i], dialog);
        EXPECT_EQ(rect.left, Scaled(expected.rect.left));
        EXPECT_EQ(rect.top, Scaled(expected.rect.top));
        EXPECT_EQ(rect.right, Scaled(expected.rect.right));
        EXPECT_EQ(rect.bottom, Scaled(expected.rect.bottom));
    }

    // The font is 16 points, 32 pixels to the em at 144 DPI (21 at 96), and an ideograph fills
    // most of its em: the label's dark text is at least 24 pixels high where an unscaled font
    // could not reach 22.
    int textHeight = 0;
    WaitUntil(5000, [&] { return (textHeight = DarkTextHeight(Control(kPortLabel))) > 0; });
    EXPECT_GE(textHeight, 24);
    EXPECT_LE(textHeight, 33);
}

bool WriteWholeFile(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == content.size();
}

// A component beside the program that cannot be loaded (left by an older version, or broken) is
// replaced by the program's own, and the dialog starts.
TEST(StaleComponent, IsReplacedAndTheDialogStarts) {
    ProgramResources resources;
    ASSERT_TRUE(resources.Loaded());
    const std::string component = resources.Bytes(L"TernSocket", RT_RCDATA);
    ASSERT_FALSE(component.empty());
    const std::pair<const char*, std::string> cases[] = {
        {"no library at all", "this is not a library"},
        {"a half-written library", component.substr(0, component.size() / 2)},
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        ProgramUnderTest program;
        const std::wstring path = program.Directory().File(L"TernSocket.dll");
        ASSERT_TRUE(WriteWholeFile(path, content));
        ASSERT_TRUE(program.Start());
        EXPECT_NE(program.WaitForWindow(kDialogClass, kTitle, kStartTimeoutMs), nullptr);
        std::string replaced;
        ASSERT_TRUE(ReadWholeFile(path, &replaced));
        EXPECT_TRUE(replaced == component) << "the component beside the program is not the program's own";
    }
}

// Sets an environment variable of the driver, which the programs it starts inherit, for as long as
// it lives.
class EnvironmentOverride {
public:
    EnvironmentOverride(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t buffer[32768];
        const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        had_ = length > 0 && length < 32768;
        if (had_) {
            previous_.assign(buffer, length);
        }
        SetEnvironmentVariableW(name, value.c_str());
    }
    ~EnvironmentOverride() { SetEnvironmentVariableW(name_, had_ ? previous_.c_str() : nullptr); }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    const wchar_t* name_;
    bool had_ = false;
    std::wstring previous_;
};

// A directory of the component's name, which cannot be replaced, and a user folder that cannot be
// made: the failure box, then exit code 0, and the directory is left as it was.
TEST(BrokenComponent, ShowsTheFailureBoxAndExitsWithZero) {
    ProgramUnderTest program;
    ASSERT_TRUE(CreateDirectoryW(program.Directory().File(L"TernSocket.dll").c_str(), nullptr));
    ASSERT_TRUE(WriteWholeFile(program.Directory().File(L"plain-file"), "x"));
    EnvironmentOverride userFolder(L"LOCALAPPDATA", program.Directory().File(L"plain-file") + L"\\below");
    ASSERT_TRUE(program.Start());
    HWND box = program.WaitForWindow(kDialogClass, L"", kStartTimeoutMs);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(TextOf(box), kTitle);

    bool foundText = false;
    for (HWND child : ChildrenOf(box)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && TextOf(child) == L"初始化socket组件失败") {
            foundText = true;
        }
    }
    EXPECT_TRUE(foundText);
    HWND ok = GetDlgItem(box, IDOK);
    ASSERT_NE(ok, nullptr);
    PostMessageW(ok, BM_CLICK, 0, 0);

    DWORD code = 1;
    ASSERT_TRUE(program.WaitForExit(kExitTimeoutMs, &code));
    EXPECT_EQ(code, 0u);
    const DWORD attributes = GetFileAttributesW(program.Directory().File(L"TernSocket.dll").c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

// For a caller that has put the program somewhere itself (a folder it made read-only): starts it
// where it lies and says whether the dialog or the failure box came. Exit code 0 for the dialog.
int CheckStartInPlace() {
    ProgramUnderTest program;
    if (!program.StartInPlace()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    HWND window = nullptr;
    WaitUntil(kStartTimeoutMs, [&] {
        window = program.WaitForWindow(kDialogClass, L"", 0);
        return window != nullptr;
    });
    if (window == nullptr) {
        std::printf("no window\n");
        return 1;
    }
    // A dialog may show before its title is set: look again at the one found.
    const bool dialog = WaitUntil(2000, [&] { return TextOf(window) == kTitle; });
    std::printf("%s\n", dialog ? "the dialog" : "the failure box");
    if (!dialog) {
        PostMessageW(GetDlgItem(window, IDOK), BM_CLICK, 0, 0);
    }
    return dialog ? 0 : 1;
}

// For a caller that streams from an installed copy to a client of its own: starts the program where
// it lies, presses Listen on `port`, says "listening", and waits for the server's label to show
// traffic, then for the client to leave (a current speed of 0); then closes the program. Exit code
// 0 when the traffic came and the program closed.
int ServeInPlace(int port) {
    ProgramUnderTest program;
    if (!program.StartInPlace()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    HWND dialog = program.WaitForWindow(kDialogClass, kTitle, kStartTimeoutMs);
    if (dialog == nullptr) {
        std::printf("no dialog\n");
        return 1;
    }
    if (!SetTextOf(GetDlgItem(dialog, kPortEdit), std::to_wstring(port)) || !ClickButton(dialog, kListen) ||
        !IsWindowEnabled(GetDlgItem(dialog, kServerStop))) {
        std::printf("did not listen on %d\n", port);
        return 1;
    }
    std::printf("listening on %d\n", port);
    std::fflush(stdout);
    HWND label = GetDlgItem(dialog, kServerSpeed);
    const bool streamed = WaitUntil(60000, [&] { return ShowsTraffic(label); });
    std::printf("%s: %s\n", streamed ? "streamed" : "no traffic", Utf8(TextOf(label)).c_str());
    if (streamed) WaitUntil(30000, [&] { return Utf8(TextOf(label)).rfind("当前速度:0/S,", 0) == 0; });
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    DWORD code = 1;
    const bool closed = program.WaitForExit(kExitTimeoutMs, &code);
    std::printf("closed: %s, exit code %lu\n", closed ? "yes" : "no", static_cast<unsigned long>(code));
    return streamed && closed && code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const bool checkStart = argc == 3 && std::string(argv[1]) == "--check-start";
    const bool serve = argc == 4 && std::string(argv[1]) == "--serve-in-place";
    if (argc != 2 && !checkStart && !serve) {
        std::fprintf(stderr, "usage: %s [--check-start | --serve-in-place PORT] PATH-OF-ZantheSpeedTest.exe\n", argv[0]);
        return 2;
    }
    // A Unix path given by the build (under wine) names the same file on drive Z:.
    std::string path = argv[argc - 1];
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    ProgramPath = Wide(path);
    WSADATA winsock{};
    WSAStartup(MAKEWORD(2, 2), &winsock);
    const int result = checkStart ? CheckStartInPlace() : serve ? ServeInPlace(std::atoi(argv[2])) : RUN_ALL_TESTS();
    WSACleanup();
    return result;
}
