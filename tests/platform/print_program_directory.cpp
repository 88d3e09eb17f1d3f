// Writes the program directory, as the program finds it, into "program_directory.txt" there,
// through the same file layer as the speed logs.
#include "platform/append_file.h"
#include "platform/program_directory.h"

int main() {
    const std::string directory = ProgramDirectory();
    const std::string path = directory + "program_directory.txt";
    DeleteFileAtPath(path);
    const AppendFile out = OpenFileForAppending(path);
    if (out == kNoAppendFile) {
        return 1;
    }
    WriteToFile(out, directory.data(), directory.size());
    CloseAppendFile(out);
    return 0;
}
