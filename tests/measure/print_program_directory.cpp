// Writes the program directory, as the program finds it, into "program_directory.txt" there.
#include <cstdio>

#include "platform/program_directory.h"

int main() {
    const std::string directory = ProgramDirectory();
    std::FILE* out = std::fopen((directory + "program_directory.txt").c_str(), "wb");
    if (out == nullptr) {
        return 1;
    }
    std::fwrite(directory.data(), 1, directory.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
