#pragma once
#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

// The mesh command's JSON lines read back, as they come out of a log collector: each line may
// carry a prefix (kubectl logs --prefix: "[pod/NAME/CONTAINER] "; a time stamp), lines that are
// no JSON object are passed over, and each pair's latest record is kept.

struct PairRecord {
    std::string from;
    std::string to;
    std::string end;
    std::string error;  // empty when the record has none
    std::string time;
    bool hasAverage = false;
    double averageBitsPerSecond = 0;
    // A pair whose peer was not reached, whose connection broke, or that has no average.
    bool failed = false;
};

class MeshRecordReader {
public:
    // Reads lines until the end of the stream.
    void Read(std::istream& in);
    void Line(std::string line);

    // The latest record of each (from, to), in the order the pairs first appeared.
    const std::vector<PairRecord>& Pairs() const { return pairs_; }
    // Each node's own addresses from its latest mesh summary: the column of such an address is
    // that node's.
    const std::map<std::string, std::vector<std::string>>& SelfAddresses() const { return self_; }
    // Lines that looked like JSON but were no readable object, or a pair or summary without its
    // fields, and lines beyond the longest line read.
    long Malformed() const { return malformed_; }
    // Pair records left out because the report already held its most pairs.
    long Overflow() const { return overflow_; }

private:
    void TakePair(PairRecord record);

    std::vector<PairRecord> pairs_;
    std::map<std::pair<std::string, std::string>, std::size_t> index_;
    std::map<std::string, std::vector<std::string>> self_;
    long malformed_ = 0;
    long overflow_ = 0;
};
