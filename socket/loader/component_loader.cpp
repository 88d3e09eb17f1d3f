#include "socket/loader/component_loader.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/atomic_file.h"
#include "platform/embedded_resource.h"
#include "platform/make_directories.h"
#include "platform/module_loader.h"
#include "platform/program_directory.h"
#include "platform/user_component_directory.h"
#include "socket/loader/entry_points.h"
#include "socket/loader/resource_extraction.h"

namespace {

// Without a front end's report the text goes to stderr and the process ends with a failure code.
int DefaultFailureReport(const char* utf8Message) {
    std::fprintf(stderr, "%s\n", utf8Message);
    return 1;
}

ComponentFailureReport failureReport = DefaultFailureReport;

constexpr const char* kResourceName = "TernSocket";

// Binds the component file in `directory`. A missing file is first written from the program's own
// copy. A file that cannot be bound (one left by an older version that lacks a newer entry point,
// one built for another processor, a broken one) is replaced from the program's own copy in one
// step and tried once more. A foreign library that binds every entry point is used as it is.
bool BindComponentIn(const std::string& directory) {
    const std::string path = directory + TERN_COMPONENT_FILE_NAME;
    // The module handle is not kept: a bound component stays loaded until the process ends. One
    // that cannot be bound is unloaded at once, or it would keep its file from being replaced
    // (Windows) and be found again in place of the new file.
    const auto loadAndBind = [&path] {
        const ModuleHandle module = LoadModule(path.c_str());
        if (BindEntryPoints(module)) return true;
        UnloadModule(module);
        return false;
    };
    // The result of the extraction does not matter here: a failed one shows up as a failed load.
    if (!PathExists(path.c_str())) ExtractResourceToFile(kResourceName, path.c_str());
    if (loadAndBind()) return true;
    // Where nothing could be written there is nothing to replace.
    if (!PathExists(path.c_str()) || !ReplaceFileWithResource(kResourceName, path.c_str())) return false;
    return loadAndBind();
}

// The user's own folder for the component of this version, made when the program has a component
// to put there.
bool BindComponentInUserFolder() {
    const std::string directory = UserComponentDirectory(ZANTHE_VERSION);
    if (directory.empty()) return false;
    if (FindEmbeddedResource(kResourceName).data != nullptr) MakeDirectories(directory);
    return BindComponentIn(directory);
}

}  // namespace

void SetComponentFailureReport(ComponentFailureReport report) {
    failureReport = report != nullptr ? report : DefaultFailureReport;
}

bool TryLoadSocketComponent() {
    try {
        // A copy in a folder the user cannot write to (Program Files for a standard user, a
        // read-only share), or one whose stale component cannot be replaced, uses a component in
        // the user's own folder instead of failing to start.
        return BindComponentIn(ProgramDirectory()) || BindComponentInUserFolder();
    } catch (...) {
        // Building the path can only fail for want of memory; that is a failed start as well.
        return false;
    }
}

void LoadSocketComponent() {
    if (TryLoadSocketComponent()) return;
    const int exitCode = failureReport(kComponentFailureText);
    // Nothing else runs yet (no window, no other thread), so the process ends at once without
    // running any other clean-up; only what the report printed is flushed.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
