/*
 * Names a version's folder below the user's data folder; empty if either part is empty.
 */
#include "platform/user_component_directory.h"

#include "platform/win/user_data_directory.h"

std::string UserComponentDirectory(const std::string& version) {
    const std::string base = UserDataDirectory();
    if (base.empty() || version.empty()) return std::string();
    return base + version + "\\";
}
