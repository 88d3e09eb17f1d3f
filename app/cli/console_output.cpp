#include "app/cli/console_output.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex outputMutex;

void WriteLine(std::FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void PrintLine(const std::string& utf8Text) { WriteLine(stdout, utf8Text); }
void PrintErrorLine(const std::string& utf8Text) { WriteLine(stderr, utf8Text); }
