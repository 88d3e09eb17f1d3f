/*
 * Collects what a report writes in memory, in separate lists for text, error text and JSON
 * objects, so that a test can compare them afterwards. Writers append and readers take a copy
 * under one shared mutex, so reports may write from several threads, and a copy does not change as
 * more lines come. Order is kept within a list but not between them.
 */
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/report_lines.h"

// Keeps every line a report writes, in order, as the console would show it.
class KeptLines final : public ReportLines {
public:
    void Text(const std::string& utf8Line) override { Keep(&text_, utf8Line); }
    void ErrorText(const std::string& utf8Line) override { Keep(&errors_, utf8Line); }
    void Json(const nlohmann::ordered_json& object) override {
        std::lock_guard<std::mutex> lock(mutex_);
        json_.push_back(object);
    }
    std::vector<std::string> TextLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    std::vector<std::string> ErrorLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    std::vector<nlohmann::ordered_json> JsonLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return json_;
    }

private:
    // Takes the mutex itself. It is not recursive, so a caller must not hold it already.
    void Keep(std::vector<std::string>* lines, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines->push_back(line);
    }

    std::mutex mutex_;
    std::vector<std::string> text_;
    std::vector<std::string> errors_;
    std::vector<nlohmann::ordered_json> json_;
};
