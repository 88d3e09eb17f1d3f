#pragma once
#include <string>

#include <nlohmann/json.hpp>

// Where a report's lines go: whole lines of UTF-8 text, or JSON objects of one line each. The
// command line program writes them to its standard output and error; tests keep them. Each call
// writes one whole line; an implementation is safe from any thread.
class ReportLines {
public:
    virtual void Text(const std::string& utf8Line) = 0;
    virtual void ErrorText(const std::string& utf8Line) = 0;
    virtual void Json(const nlohmann::ordered_json& object) = 0;

protected:
    ~ReportLines() = default;
};
