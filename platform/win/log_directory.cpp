#include "platform/log_directory.h"

#include "platform/program_directory.h"

std::string LogDirectory() {
    return ProgramDirectory();
}
