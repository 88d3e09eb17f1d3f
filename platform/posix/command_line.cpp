/*
 * Copies the arguments after argv[0] into strings; argc must be at least 1.
 */
#include "platform/command_line.h"

std::vector<std::string> CommandLineWords(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}
