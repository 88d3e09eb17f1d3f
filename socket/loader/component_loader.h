#pragma once
// Loading the TCP component: writing it out of the program's resource when it is missing or cannot
// be bound, loading it and binding its entry points by name (entry_points.h), or reporting the
// failure. The component lies in the program directory; where it cannot be written or replaced
// there, in the user's folder for this version (platform/user_component_directory.h).

// The file name of the component in the program directory.
#ifdef _WIN32
#define TERN_COMPONENT_FILE_NAME "TernSocket.dll"
#else
#define TERN_COMPONENT_FILE_NAME "TernSocket.so"
#endif

// The one failure that the program reports at start-up.
inline constexpr const char* kComponentFailureText = "初始化socket组件失败";

// How a front end shows the component failure (UTF-8 text); it returns the process's exit code.
// The dialog programs show a message box and return 0; the command-line program writes the text
// to stderr and returns 1. Set it before LoadSocketComponent.
using ComponentFailureReport = int (*)(const char* utf8Message);
void SetComponentFailureReport(ComponentFailureReport report);

// Makes the component usable: writes it next to the program when missing, replaces one there that
// cannot be bound, and otherwise does the same in the user's folder; loads it and binds every entry
// point. Returns only when all of them are bound; otherwise reports the failure and ends the process with
// the exit code that the report returned.
void LoadSocketComponent();

// The work of LoadSocketComponent without the report and the exit: true when every entry point is bound.
bool TryLoadSocketComponent();
