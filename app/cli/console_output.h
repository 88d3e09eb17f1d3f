#pragma once
#include <string>

// The headless front end's output: whole lines of UTF-8 text, flushed at once so that a reader
// at the other end of a pipe sees each line when it is written. Safe from any thread.

// Makes the console show UTF-8 text (Windows); nothing elsewhere.
void PrepareConsoleEncoding();
void PrintLine(const std::string& utf8Text);
void PrintErrorLine(const std::string& utf8Text);
