#pragma once
#include <cstdint>
#include <string>

// The speed label's text, UTF-8: "当前速度:11.2MB/S,平均速度:10.9MB/S".

// A speed in the label's form: the short size text of the bytes and "/S" ("0/S", "2.28MB/S").
std::string SpeedText(std::int64_t bytesPerSecond);
// The label of the last second's bytes and the average.
std::string SpeedLabelText(std::int64_t lastSecondBytes, std::int64_t averageBytes);
// The same frame around two speeds given as texts (the headless front end's bit rates).
std::string SpeedLabelTextOf(const std::string& current, const std::string& average);
