#pragma once
#include <string>

// The system's own description of an error number (strerror; on Windows FormatMessage, which also
// knows the Winsock codes), UTF-8, without a trailing full stop or line end. "error N" when the
// system has none.
std::string SystemErrorText(int errorNumber);
