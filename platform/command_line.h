#pragma once
#include <string>
#include <vector>

// The words of the program's command line after its name, as UTF-8 texts on every system. Windows
// reads the wide command line, so that a host, a file name or a title outside the ANSI code page
// arrives whole; elsewhere the words are the terminal's UTF-8 as they are.
std::vector<std::string> CommandLineWords(int argc, char** argv);
