// The metrics a listening server serves, in Prometheus' text format: every family with its HELP
// and TYPE before its samples, the names' conventions, the figures, and label values escaped.
#include "report/metrics_text.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One metric family as ReadFamilies finds it in the text, for the first test to hold against its
// table. A family announced by HELP alone keeps an empty type, so the comparison of types fails
// for it.
struct Family {
    std::string type;
    bool hasHelp = false;
    std::vector<std::string> samples;  // each line as written, name and labels and value
};

// The text read back family by family; a sample before its family's TYPE line is a failure.
std::map<std::string, Family> ReadFamilies(const std::string& text) {
    // Indexing the map creates an entry at a name's first mention, so HELP and TYPE may come in
    // either order and still fill the same family.
    std::map<std::string, Family> families;
    std::istringstream lines(text);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        std::string kind;
        std::string name;
        words >> first;
        if (first == "#") {
            words >> kind >> name;
            if (kind == "HELP") families[name].hasHelp = true;
            if (kind == "TYPE") words >> families[name].type;
            // Each # line moves the current family on, so samples that return to an earlier family
            // after another one's header fail the name check below.
            current = name;
            continue;
        }
        // The name is the first word up to its brace. A sample without labels has no brace, find
        // gives npos, and substr then takes the whole word.
        const std::string sampleName = first.substr(0, first.find('{'));
        EXPECT_EQ(sampleName, current) << "a sample outside its family: " << line;
        // EXPECT_EQ does not stop the reading, so a misplaced sample is still filed, under the
        // family that was current, and shows up again when the samples are compared.
        families[current].samples.push_back(line);
    }
    return families;
}

// A snapshot whose figures differ from one another, so a value written under the wrong name shows
// in the comparison. Tests that need another state change their own copy.
MetricsSnapshot Example() {
    MetricsSnapshot snapshot;
    snapshot.version = "1.2.3";
    // Both byte counts are larger than 32 bits can hold (4294967295), so a narrowing on the way to
    // the text would change the digits.
    snapshot.sentBytes = 123456789012;
    snapshot.receivedBytes = 98765432109;
    snapshot.openConnections = 7;
    snapshot.accepted = 42;
    // The value tells the reason's index: 108 on the "finished" sample means ended[8]. Reordering
    // the reasons therefore breaks the expected table, and 105 to 107 are the ones counted as
    // refused instead of ended.
    for (std::size_t i = 0; i < kClientEndCount; ++i) snapshot.ended[i] = 100 + i;
    snapshot.hasCpuSeconds = true;
    snapshot.cpuSeconds = 12.5;
    snapshot.hasOpenFiles = true;
    snapshot.retransmittedSegments = 31;
    snapshot.openFiles = 19;
    return snapshot;
}

TEST(MetricsText, EveryFamilyHasItsTypeHelpNameAndFigures) {
    const std::string text = MetricsText(Example());
    // This has to stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the format ends every line, the last too";
    const std::map<std::string, Family> families = ReadFamilies(text);

    // Samples are compared as whole lines and in order, so a changed label order, number format or
    // sequence of reasons fails. The CPU time of 12.5, for instance, is expected with six
    // decimals.
    const struct {
        const char* name;
        const char* type;
        std::vector<std::string> samples;
    } expected[] = {
        {"zanthe_speedtest_build_info", "gauge", {"zanthe_speedtest_build_info{version=\"1.2.3\"} 1"}},
        {"zanthe_speedtest_sent_bytes_total", "counter", {"zanthe_speedtest_sent_bytes_total 123456789012"}},
        {"zanthe_speedtest_received_bytes_total", "counter", {"zanthe_speedtest_received_bytes_total 98765432109"}},
        {"zanthe_speedtest_retransmitted_segments_total", "counter",
         {"zanthe_speedtest_retransmitted_segments_total 31"}},
        {"zanthe_speedtest_connections_open", "gauge", {"zanthe_speedtest_connections_open 7"}},
        {"zanthe_speedtest_connections_accepted_total", "counter", {"zanthe_speedtest_connections_accepted_total 42"}},
        {"zanthe_speedtest_connections_ended_total",
         "counter",
         {"zanthe_speedtest_connections_ended_total{reason=\"closed\"} 100",
          "zanthe_speedtest_connections_ended_total{reason=\"reset\"} 101",
          "zanthe_speedtest_connections_ended_total{reason=\"time_limit\"} 102",
          "zanthe_speedtest_connections_ended_total{reason=\"no_start\"} 103",
          "zanthe_speedtest_connections_ended_total{reason=\"stopped\"} 104",
          "zanthe_speedtest_connections_ended_total{reason=\"finished\"} 108",
          "zanthe_speedtest_connections_ended_total{reason=\"bad_request\"} 109"}},
        {"zanthe_speedtest_connections_refused_total",
         "counter",
         {"zanthe_speedtest_connections_refused_total{reason=\"full\"} 105",
          "zanthe_speedtest_connections_refused_total{reason=\"not_allowed\"} 106",
          "zanthe_speedtest_connections_refused_total{reason=\"address_full\"} 107"}},
        {"process_cpu_seconds_total", "counter", {"process_cpu_seconds_total 12.500000"}},
        {"process_open_fds", "gauge", {"process_open_fds 19"}},
    };
    // The loop below looks up only the families it knows; the count is what catches an extra one.
    EXPECT_EQ(families.size(), std::size(expected));
    for (const auto& want : expected) {
        SCOPED_TRACE(want.name);
        const auto found = families.find(want.name);
        // Ends the test before the end iterator is dereferenced, so the families after a missing
        // one go unchecked in that run.
        ASSERT_NE(found, families.end());
        EXPECT_TRUE(found->second.hasHelp);
        EXPECT_EQ(found->second.type, want.type);
        EXPECT_EQ(found->second.samples, want.samples);
        const std::string name = want.name;
        // The suffix is six characters long. The size check comes first because the subtraction is
        // unsigned and would wrap for a shorter name, making compare throw.
        const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
        // Comparing the two booleans checks both directions at once: a counter without the suffix
        // fails, and so does a gauge with it.
        EXPECT_EQ(total, found->second.type == "counter") << "counters, and only they, end in _total";
    }
}

TEST(MetricsText, ProcessFiguresTheSystemDoesNotTellAreLeftOut) {
    MetricsSnapshot snapshot = Example();
    // Only the flags are cleared; the figures 12.5 and 19 stay set, so it must be the flag, not a
    // zero value, that drops a family.
    snapshot.hasCpuSeconds = false;
    snapshot.hasOpenFiles = false;
    const std::string text = MetricsText(snapshot);
    // Searching the whole text covers the HELP and TYPE lines too, so a header without samples
    // would also fail.
    EXPECT_EQ(text.find("process_cpu_seconds_total"), std::string::npos);
    EXPECT_EQ(text.find("process_open_fds"), std::string::npos);
    // Without this an empty text would pass the two checks above.
    EXPECT_NE(text.find("zanthe_speedtest_sent_bytes_total 123456789012\n"), std::string::npos);
}

TEST(MetricsText, LabelValuesAreEscaped) {
    const struct {
        const char* value;
        const char* escaped;
    } cases[] = {
        {"1.0.0", "1.0.0"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"\\\"\n", "\\\\\\\"\\n"},
        {"", ""},
    };
    // Each value is tried on the function alone and then through the whole text. The backslash,
    // quote and newline together grow from three characters to six, which shows that a backslash
    // added for one is not escaped again.
    for (const auto& c : cases) {
        EXPECT_EQ(EscapeLabelValue(c.value), c.escaped) << c.value;
        MetricsSnapshot snapshot = Example();
        snapshot.version = c.value;
        // The search runs from the opening brace to the line's end, so a value cut short or
        // followed by more text is not found, and the empty value has to appear as a pair of
        // quotes.
        EXPECT_NE(MetricsText(snapshot).find(std::string("{version=\"") + c.escaped + "\"} 1\n"), std::string::npos)
            << c.value;
    }
}

}  // namespace
