/*
 * Puts each line out whole, whichever thread prints it: the printing functions end in WriteLine,
 * which holds one mutex for both streams. Plain text goes there directly, JSON objects pass
 * through LineOf first. The flag set by SetJsonOutput decides only how problems and notices look;
 * PrintLine and PrintJsonLine ignore it.
 */
#include "app/cli/console_output.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::mutex outputMutex;
std::atomic<bool> jsonOutput{false};
void (*lineSink)(const std::string&) = nullptr;
void (*problemObserver)(const std::string&) = nullptr;

void WriteLine(std::FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> lock(outputMutex);
    // The sink runs with outputMutex held, which keeps its lines in order; it must not print
    // through these functions itself, as the mutex is not recursive.
    if (lineSink != nullptr) {
        lineSink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

std::string LineOf(const nlohmann::ordered_json& object) {
    // An indent of -1 gives the compact form, and line breaks inside strings are escaped, so the
    // object stays on one line.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void PrintLine(const std::string& utf8Text) { WriteLine(stdout, utf8Text); }
void PrintErrorLine(const std::string& utf8Text) { WriteLine(stderr, utf8Text); }
void PrintJsonLine(const nlohmann::ordered_json& object) { PrintLine(LineOf(object)); }
void PrintJsonErrorLine(const nlohmann::ordered_json& object) { PrintErrorLine(LineOf(object)); }

namespace {

class ConsoleReportLines final : public ReportLines {
public:
    void Text(const std::string& utf8Line) override { PrintLine(utf8Line); }
    void ErrorText(const std::string& utf8Line) override { PrintErrorLine(utf8Line); }
    void Json(const nlohmann::ordered_json& object) override { PrintJsonLine(object); }
};

}  // namespace

ReportLines& ConsoleLines() {
    static ConsoleReportLines lines;
    return lines;
}

void SetJsonOutput(bool json) { jsonOutput.store(json); }
bool JsonOutput() { return jsonOutput.load(); }

void SendConsoleLinesTo(void (*sink)(const std::string& utf8Line)) {
    std::lock_guard<std::mutex> lock(outputMutex);
    lineSink = sink;
}

void ObserveProblems(void (*observer)(const std::string& utf8Message)) { problemObserver = observer; }

void PrintProblem(const std::string& utf8Message, int exitCode) {
    // The observer gets the bare message before the form is chosen, so it is the same with and
    // without --json.
    if (problemObserver != nullptr) problemObserver(utf8Message);
    if (!JsonOutput()) {
        PrintErrorLine(utf8Message);
        return;
    }
    PrintJsonErrorLine({{"type", "error"}, {"message", utf8Message}, {"exit_code", exitCode}});
}

int RefuseCommandLine(const std::string& utf8Problem, const std::string& usage) {
    PrintProblem(utf8Problem, kUsageExitCode);
    // The usage is plain text and would break a reader that parses standard error as JSON.
    if (!JsonOutput()) PrintErrorLine(usage);
    return kUsageExitCode;
}

void PrintNotice(const std::string& utf8Message) {
    if (!JsonOutput()) {
        PrintErrorLine(utf8Message);
        return;
    }
    PrintJsonErrorLine({{"type", "notice"}, {"message", utf8Message}});
}
