#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/local_time.h"
#include "report/iso_time_text.h"

// The JSON form of the headless front end's output (--json): each object on a line of its own,
// so that a script reads one line at a time.

// One object as one line on standard output, flushed. Texts that are not valid UTF-8 (a host name
// in the system's code page) have the bad bytes replaced rather than failing the line.
void PrintJsonLine(const nlohmann::ordered_json& object);
// The same on standard error.
void PrintJsonErrorLine(const nlohmann::ordered_json& object);
