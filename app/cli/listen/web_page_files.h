#pragma once
#include <cstddef>
#include <string>

// A file of the web page, built into the program from app/cli/listen/web/.
struct WebPageFile {
    const char* path;
    const char* contentType;
    const unsigned char* data;
    std::size_t size;
};

// The file served at `path` ("/" is the page itself); nullptr when there is none.
const WebPageFile* FindWebPageFile(const std::string& path);
