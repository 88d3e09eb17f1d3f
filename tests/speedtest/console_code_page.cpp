// Sets the console's output code page when given one, then prints the one the console has as
// "codepage=N": the console as a shell's later commands find it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc > 1) SetConsoleOutputCP(static_cast<UINT>(std::atoi(argv[1])));
    std::printf("codepage=%u\n", GetConsoleOutputCP());
    std::fflush(stdout);
    return 0;
}
