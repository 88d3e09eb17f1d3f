#pragma once
// What the dialog driver needs to run ZantheSpeedTest.exe from outside and look at it through
// window handles: a fresh directory per run, the process, its windows and their texts, and ports
// on the loopback interface. Every wait is bounded.
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

// The path of the program under test, as given on the driver's command line.
extern std::wstring ProgramPath;

// A fresh directory under the system's temporary directory, removed with its content at the end.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::wstring& Path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// One run of the program, copied into its own fresh directory so that it writes its component and
// its speed logs there. The destructor closes it, and ends it by force if it does not go.
class ProgramUnderTest {
public:
    ProgramUnderTest();
    ~ProgramUnderTest();
    ProgramUnderTest(const ProgramUnderTest&) = delete;
    ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

    const TempDirectory& Directory() const { return directory_; }
    // Starts the copy with the given start-up show command; false when the process did not start.
    bool Start(WORD showCommand = SW_SHOWNORMAL);
    // Starts the program where it lies, without a copy, in its own folder.
    bool StartInPlace();
    // The visible window of class `className` owned by the process (and titled `title` unless empty),
    // waited for up to timeoutMs; null when none came.
    HWND WaitForWindow(const wchar_t* className, const std::wstring& title, DWORD timeoutMs) const;
    // Waits up to timeoutMs for the process to end; true with its exit code when it did.
    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode) const;
    bool Running() const;

private:
    bool StartProgram(const std::wstring& path, const std::wstring& folder, WORD showCommand);

    TempDirectory directory_;
    PROCESS_INFORMATION process_{};
};

// Window texts read and written through messages, which reach a control of another process
// (GetWindowText would not read an edit box there). Bounded by a timeout; empty on failure.
std::wstring TextOf(HWND window);
bool SetTextOf(HWND window, const std::wstring& text);
// Sends WM_COMMAND (BN_CLICKED) for the control `id` to the dialog and waits until its handler has
// run; false when the dialog did not answer in time.
bool ClickButton(HWND dialog, int id);
std::wstring ClassOf(HWND window);
// The window's rectangle in the client coordinates of `parent`.
RECT RectIn(HWND window, HWND parent);
// The children of `parent` in Z order, which for a dialog is also the Tab order.
std::vector<HWND> ChildrenOf(HWND parent);

// How many pixels of the window's rectangle on the screen have exactly the given colour, and the
// rightmost column (from the window's left edge) that holds one, -1 when none does.
struct ScreenPixels {
    int count;
    int rightmostColumn;
};
ScreenPixels FindScreenPixels(HWND window, COLORREF colour);
// How many pixel rows of the window's rectangle on the screen hold a dark pixel (each of red,
// green and blue below half), from the first such row to the last: the height of dark text on a
// light background. 0 when there is none.
int DarkTextHeight(HWND window);

// Polls `condition` every 50 ms until it holds or timeoutMs has passed; returns its last value.
template <typename Condition>
bool WaitUntil(DWORD timeoutMs, Condition condition) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(50);
    }
}

// The program's module loaded as data, to read its resources.
class ProgramResources {
public:
    ProgramResources();
    ~ProgramResources();
    ProgramResources(const ProgramResources&) = delete;
    ProgramResources& operator=(const ProgramResources&) = delete;
    bool Loaded() const { return module_ != nullptr; }
    HMODULE Module() const { return module_; }
    // The bytes of the resource, empty when there is none.
    std::string Bytes(const wchar_t* name, const wchar_t* type) const;

private:
    HMODULE module_ = nullptr;
};

// The whole content of a file, or false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string* content);
bool FileExists(const std::wstring& path);

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);
