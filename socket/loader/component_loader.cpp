#include "socket/loader/component_loader.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/atomic_file.h"
#include "platform/module_loader.h"
#include "platform/program_directory.h"
#include "socket/loader/entry_points.h"
#include "socket/loader/resource_extraction.h"

namespace {

// Without a front end's report the text goes to stderr and the process ends with a failure code.
int DefaultFailureReport(const char* utf8Message) {
    std::fprintf(stderr, "%s\n", utf8Message);
    return 1;
}

ComponentFailureReport failureReport = DefaultFailureReport;

}  // namespace

void SetComponentFailureReport(ComponentFailureReport report) {
    failureReport = report != nullptr ? report : DefaultFailureReport;
}

bool TryLoadSocketComponent() {
    try {
        const std::string path = ProgramDirectory() + TERN_COMPONENT_FILE_NAME;
        // A file already in place is used as it is, never compared with the resource or replaced.
        // The result of the extraction does not matter here: a failed one shows up as a failed load.
        if (!PathExists(path.c_str())) ExtractResourceToFile("TernSocket", path.c_str());
        // The module handle is not kept: the component stays loaded until the process ends.
        return BindEntryPoints(LoadModule(path.c_str()));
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
