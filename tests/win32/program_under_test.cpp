/*
 * Runs a program as a separate process and checks it from outside, by window messages, screen
 * pixels, resources and files. ProgramPath has to be set first: Start copies that file into the
 * object's temporary directory, StartInPlace runs it where it lies, and ProgramResources maps it
 * as data. StartProgram fills process_, whose process id then picks out the program's windows in
 * WaitForWindow; the handles found there go to the free functions for text, clicks and pixels. On
 * destruction the process is ended before its directory is removed, because a running program
 * keeps its own file locked.
 */
#include "tests/win32/program_under_test.h"

#include <ws2tcpip.h>

#include <cstdio>

std::wstring ProgramPath;

namespace {

// Every message to the program under test is bounded, so that a hung program fails a check
// instead of hanging the driver.
constexpr UINT kMessageTimeoutMs = 15000;

// Deletes depth first, since RemoveDirectoryW only takes an empty directory. Failures are not
// reported, so a caller has to look whether the path is gone.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these two entries would recurse into the same directory without end, or
            // climb into its parent. The continue still goes through FindNextFileW in the loop's
            // condition.
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileW refuses a read-only file, so the attributes are reset first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &entry));
        // The search is closed before RemoveDirectoryW, as an open search handle keeps the
        // directory in use.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// Carries the criteria into the EnumWindows callback and the result back out. It only points to
// the class name and title, so both must outlive the search.
struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    const std::wstring* title;
    HWND found;
};

// Returning TRUE moves the enumeration on to the next window; FALSE stops it at the first match,
// which is left in found.
BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // ClassOf returns a std::wstring, so this compares the characters and not the pointers. These
    // cheap tests come before TextOf, which sends messages and may wait for a window that does not
    // answer.
    if (owner != search->processId || !IsWindowVisible(window) || ClassOf(window) != search->className) {
        return TRUE;
    }
    if (!search->title->empty() && TextOf(window) != *search->title) {
        return TRUE;
    }
    search->found = window;
    return FALSE;
}

}  // namespace

// The name joins the process id and a counter shared by all objects of this process, so that two
// drivers or two objects do not collide. In process 1234 the first name tried ends in "1234-1",
// the next in "1234-2".
TempDirectory::TempDirectory() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    static unsigned sequence = 0;
    for (;;) {
        wchar_t name[64];
        swprintf(name, 64, L"zanthe-dialog-%lu-%u", GetCurrentProcessId(), ++sequence);
        path_ = std::wstring(base) + name;
        if (CreateDirectoryW(path_.c_str(), nullptr)) {
            break;
        }
        // A name left over from an earlier process with the same id just moves on to the next
        // number. Any other error would come back for every name, so the loop ends with path_
        // empty, which Start and the destructor take as "no directory".
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            path_.clear();
            break;
        }
    }
}

TempDirectory::~TempDirectory() {
    if (path_.empty()) {
        return;
    }
    // The files of a process that has just ended may stay locked for a moment: the removal is
    // tried again until the directory is gone, for a bounded time.
    WaitUntil(10000, [&] {
        RemoveTree(path_);
        return GetFileAttributesW(path_.c_str()) == INVALID_FILE_ATTRIBUTES;
    });
}

ProgramUnderTest::ProgramUnderTest() = default;

ProgramUnderTest::~ProgramUnderTest() {
    // The handle is null when no start succeeded, and then there is nothing to close.
    if (process_.hProcess == nullptr) {
        return;
    }
    if (Running()) {
        // With a timeout of 0, WaitUntil still tests its condition once, so this is a single look
        // for a visible dialog of any title.
        HWND dialog = WaitForWindow(L"#32770", L"", 0);
        if (dialog != nullptr) {
            // Posted and not sent, so that a hung dialog cannot block here; the bounded wait below
            // decides whether force is needed.
            PostMessageW(dialog, WM_CLOSE, 0, 0);
        }
        DWORD code = 0;
        if (!WaitForExit(10000, &code)) {
            TerminateProcess(process_.hProcess, 1);
            // TerminateProcess only starts the ending. The wait lets the process go before
            // directory_, destroyed after this body, removes its files.
            WaitForSingleObject(process_.hProcess, 10000);
        }
    }
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
}

bool ProgramUnderTest::Start(WORD showCommand) {
    const std::wstring copy = directory_.File(L"ZantheSpeedTest.exe");
    // The path is tested first: with an empty one, File would name a file in the root of the
    // current drive.
    if (directory_.Path().empty() || !CopyFileW(ProgramPath.c_str(), copy.c_str(), FALSE)) {
        return false;
    }
    return StartProgram(copy, directory_.Path(), showCommand);
}

bool ProgramUnderTest::StartInPlace() {
    const std::size_t separator = ProgramPath.find_last_of(L"\\/");
    // A bare file name has no separator, and the current directory then serves as its folder. For
    // "C:\tools\a.exe" the folder is "C:\tools".
    const std::wstring folder = separator == std::wstring::npos ? L"." : ProgramPath.substr(0, separator);
    return StartProgram(ProgramPath, folder, SW_SHOWNORMAL);
}

bool ProgramUnderTest::StartProgram(const std::wstring& path, const std::wstring& folder, WORD showCommand) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag wShowWindow is ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = showCommand;
    // CreateProcessW may write into the command line, so it gets a modifiable string of its own.
    // The quotes keep a path with spaces together as one argument.
    std::wstring commandLine = L"\"" + path + L"\"";
    return CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                          &process_) != FALSE;
}

HWND ProgramUnderTest::WaitForWindow(const wchar_t* className, const std::wstring& title, DWORD timeoutMs) const {
    // Keeps its state across the polls; found stays null until MatchWindow accepts a window.
    WindowSearch search{process_.dwProcessId, className, &title, nullptr};
    WaitUntil(timeoutMs, [&] {
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    });
    return search.found;
}

bool ProgramUnderTest::WaitForExit(DWORD timeoutMs, DWORD* exitCode) const {
    if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    return GetExitCodeProcess(process_.hProcess, exitCode) != FALSE;
}

bool ProgramUnderTest::Running() const {
    // A wait of 0 ms returns at once, and WAIT_TIMEOUT means the process handle is not signalled
    // yet, so the process is still running.
    return process_.hProcess != nullptr && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
}

std::wstring TextOf(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kMessageTimeoutMs, &length)) {
        return std::wstring();
    }
    // WM_GETTEXT counts the terminating null in the buffer size but not in its result. For "8080"
    // the length is 4, the buffer holds 5 characters, and the resize to copied brings it back to
    // 4.
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL,
                             kMessageTimeoutMs, &copied)) {
        return std::wstring();
    }
    text.resize(copied);
    return text;
}

bool SetTextOf(HWND window, const std::wstring& text) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL,
                               kMessageTimeoutMs, &result) != 0 &&
           TextOf(window) == text;
}

// Sends the dialog the notification a button would send it, with the control's handle in lParam.
// The button itself is not involved, so its being disabled does not hold the message back.
bool ClickButton(HWND dialog, int id) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)), SMTO_NORMAL, kMessageTimeoutMs,
                               &result) != 0;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

RECT RectIn(HWND window, HWND parent) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // A RECT has the layout of two POINTs, so both corners are mapped in one call. With the
    // parent's client area starting at screen x 100, a left edge at 130 becomes 30.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// Takes direct children only: GW_CHILD gives the one at the top of the Z order, GW_HWNDNEXT the
// one below it.
std::vector<HWND> ChildrenOf(HWND parent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    return children;
}

namespace {

// The window's rectangle as the screen shows it, one 0x00RRGGBB value a pixel, row by row.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<DWORD> pixels;
};

// Copies from the screen and not from the window, so anything lying over the window is in the
// image too. A window without area gives an empty image, over which the callers' loops do not run.
ScreenImage CaptureWindow(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    ScreenImage image;
    image.width = rect.right - rect.left;
    image.height = rect.bottom - rect.top;
    if (image.width <= 0 || image.height <= 0) {
        image.width = image.height = 0;
        return image;
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, image.width, image.height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, rect.left, rect.top, SRCCOPY);
    // GetDIBits requires that the bitmap is not selected into a device context.
    SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    // A negative height asks for the top row first, so index 0 is the top left pixel. At 32 bits a
    // pixel the rows need no padding.
    info.bmiHeader.biHeight = -image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    GetDIBits(memory, bitmap, 0, image.height, image.pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (DWORD& pixel : image.pixels) {
        // The top byte carries no colour in this format; clearing it lets pixels be compared as
        // whole values.
        pixel &= 0xFFFFFF;
    }
    return image;
}

}  // namespace

ScreenPixels FindScreenPixels(HWND window, COLORREF colour) {
    const ScreenImage image = CaptureWindow(window);
    ScreenPixels found{0, -1};
    // A COLORREF holds red in its lowest byte, the captured pixels hold blue there. RGB(255, 128,
    // 0) is 0x0080FF as a COLORREF and becomes 0xFF8000 here.
    const DWORD wanted = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        if (image.pixels[i] == wanted) {
            ++found.count;
            // In an image 200 pixels wide, index 450 lies in row 2, column 50.
            const int column = static_cast<int>(i % static_cast<std::size_t>(image.width));
            found.rightmostColumn = column > found.rightmostColumn ? column : found.rightmostColumn;
        }
    }
    return found;
}

int DarkTextHeight(HWND window) {
    const ScreenImage image = CaptureWindow(window);
    int top = -1;
    int bottom = -1;
    for (int row = 0; row < image.height; ++row) {
        for (int column = 0; column < image.width; ++column) {
            const DWORD pixel = image.pixels[static_cast<std::size_t>(row) * image.width + column];
            const bool dark = (pixel >> 16 & 0xFF) < 0x80 && (pixel >> 8 & 0xFF) < 0x80 && (pixel & 0xFF) < 0x80;
            if (dark) {
                top = top < 0 ? row : top;
                bottom = row;
                // One dark pixel settles the row. Light rows between the first and the last dark
                // one count as well: dark rows 5 and 14 give a height of 10.
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// Loading as a data file runs none of the program's code. If it fails, module_ is null and Bytes
// returns an empty string.
ProgramResources::ProgramResources()
    : module_(LoadLibraryExW(ProgramPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}

ProgramResources::~ProgramResources() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
}

std::string ProgramResources::Bytes(const wchar_t* name, const wchar_t* type) const {
    HRSRC found = module_ != nullptr ? FindResourceW(module_, name, type) : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(module_, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        return std::string();
    }
    // The bytes are copied with their explicit size, so embedded nulls survive and the result
    // stays valid after the module is freed.
    return std::string(static_cast<const char*>(bytes), SizeofResource(module_, found));
}

bool ReadWholeFile(const std::wstring& path, std::string* content) {
    // Sharing all three kinds of access lets a file be read while the running program still has it
    // open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    content->clear();
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes marks the end of the file. A failed read ends the loop with ok
    // false, and content then holds what was read up to there.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
        content->append(buffer, got);
    }
    CloseHandle(file);
    return ok;
}

// True for a directory as well as for a file.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Utf8(const std::wstring& text) {
    // The conversion call fails on a length of 0, so empty text is answered here; Wide does the
    // same.
    if (text.empty()) {
        return std::string();
    }
    // The first call only measures, the second fills. As the length is passed explicitly, no
    // terminating null is counted: L"网" gives a size of 3 bytes.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    // Measured in UTF-16 units, not bytes: the 3 bytes of "网" give 1.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], size);
    return out;
}
