// Sets the dialog up for the README's screenshot: a loopback test running in one program, both
// speed labels showing traffic. Writes the dialog's outer rectangle (left top right bottom, screen
// pixels) to the file READY-FILE once the labels show traffic, keeps the test running until
// that file is deleted (at most a minute), then closes the program.
//
//   screenshot_stage PROGRAM READY-FILE
#include <cstdio>
#include <string>

#include "tests/support/test_net.h"
#include "tests/win32/program_under_test.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PROGRAM READY-FILE\n", argv[0]);
        return 2;
    }
    auto windowsPath = [](std::string path) { return Wide(!path.empty() && path[0] == '/' ? "Z:" + path : path); };
    ProgramPath = windowsPath(argv[1]);
    const std::wstring readyFile = windowsPath(argv[2]);
    WSADATA winsock{};
    WSAStartup(MAKEWORD(2, 2), &winsock);

    ProgramUnderTest program;
    HWND dialog = program.Start() ? program.WaitForWindow(L"#32770", L"Zanthe网络测速器", 30000) : nullptr;
    if (dialog == nullptr) {
        std::fprintf(stderr, "the dialog did not come up\n");
        return 1;
    }
    // The port was only free a moment ago: when another program took it first, Listen leaves the
    // server's Stop disabled and is tried again on a new port.
    int port = 0;
    for (int attempt = 0; attempt < 5 && !IsWindowEnabled(GetDlgItem(dialog, 1003)); ++attempt) {
        port = testnet::FreeLoopbackPort();
        SetTextOf(GetDlgItem(dialog, 1001), std::to_wstring(port));
        ClickButton(dialog, 1002);
    }
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(port);
    if (!SetTextOf(GetDlgItem(dialog, 2001), address)) {
        return 1;
    }
    ClickButton(dialog, 2002);
    // Two updates of the labels, so that the average has settled a little.
    Sleep(2500);

    RECT outer{};
    GetWindowRect(dialog, &outer);
    const std::string rect = std::to_string(outer.left) + " " + std::to_string(outer.top) + " " +
                             std::to_string(outer.right) + " " + std::to_string(outer.bottom) + "\n";
    HANDLE file = CreateFileW(readyFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, rect.data(), static_cast<DWORD>(rect.size()), &written, nullptr);
    CloseHandle(file);

    WaitUntil(60000, [&] { return !FileExists(readyFile); });
    ClickButton(dialog, 2003);
    ClickButton(dialog, 1003);
    WSACleanup();
    return 0;
}
