#include "mesh/mesh_records.h"

#include <nlohmann/json.hpp>

#include "mesh/time_stamp_instant.h"

namespace {

// A pair line is a few hundred bytes; anything far longer is no mesh record, and is not kept.
constexpr std::size_t kLongestLine = 64 * 1024;
// A mesh of about 700 nodes; more pairs would only grow the report's memory.
constexpr std::size_t kMostPairs = 500000;
// DNS names are at most 253 characters; a name far longer is no node's.
constexpr std::size_t kLongestName = 1024;
// A petabit a second: far beyond any link, and far from where the report's sums could overflow.
constexpr double kFastestBitsPerSecond = 1e15;

bool IsAverage(const nlohmann::json& value) {
    if (value.is_null()) return true;
    return value.is_number() && value.get<double>() >= 0 && value.get<double>() <= kFastestBitsPerSecond;
}

bool IsName(const nlohmann::json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty() &&
           value.get_ref<const std::string&>().size() <= kLongestName;
}

std::string TextOr(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

void MeshRecordReader::Read(std::istream& in) {
    std::string line;
    bool tooLong = false;
    char c = 0;
    while (in.get(c)) {
        if (c != '\n') {
            if (line.size() < kLongestLine) {
                line.push_back(c);
            } else {
                tooLong = true;
            }
            continue;
        }
        if (tooLong) {
            ++malformed_;
        } else {
            Line(std::move(line));
        }
        line.clear();
        tooLong = false;
    }
    if (tooLong) {
        ++malformed_;
    } else if (!line.empty()) {
        Line(std::move(line));
    }
}

void MeshRecordReader::Line(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // kubectl logs --prefix puts "[pod/NAME/CONTAINER] " before each line, a collector may put a
    // time stamp: the record starts at the first brace.
    std::size_t start = 0;
    if (!line.empty() && line[0] == '[') {
        const std::size_t close = line.find("] ");
        if (close != std::string::npos) start = close + 2;
    }
    start = line.find('{', start);
    if (start == std::string::npos) return;
    const nlohmann::json object = nlohmann::json::parse(line.begin() + static_cast<std::ptrdiff_t>(start), line.end(),
                                                        nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        ++malformed_;
        return;
    }
    const std::string type = TextOr(object, "type");
    if (type == "mesh_summary") {
        const auto self = object.find("self");
        if (!object.contains("from") || !IsName(object["from"]) || self == object.end() || !self->is_array()) {
            ++malformed_;
            return;
        }
        std::vector<std::string> addresses;
        for (const nlohmann::json& address : *self) {
            if (IsName(address)) addresses.push_back(address.get<std::string>());
        }
        if (self_.size() < kMostPairs || self_.count(object["from"].get<std::string>()) > 0)
            self_[object["from"].get<std::string>()] = addresses;
        return;
    }
    if (type != "pair") return;
    const auto from = object.find("from");
    const auto to = object.find("to");
    const auto end = object.find("end");
    const auto average = object.find("average_bits_per_second");
    if (from == object.end() || !IsName(*from) || to == object.end() || !IsName(*to) || end == object.end() ||
        !end->is_string() || average == object.end() || !IsAverage(*average)) {
        ++malformed_;
        return;
    }
    PairRecord record;
    record.from = from->get<std::string>();
    record.to = to->get<std::string>();
    record.end = end->get<std::string>();
    record.error = TextOr(object, "error");
    record.time = TextOr(object, "time");
    record.hasAverage = average->is_number();
    record.averageBitsPerSecond = record.hasAverage ? average->get<double>() : 0;
    record.failed = !record.hasAverage || !record.error.empty() || record.end == "unreachable" ||
                    record.end == "error" || record.end == "reset";
    TakePair(std::move(record));
}

void MeshRecordReader::TakePair(PairRecord record) {
    const auto key = std::make_pair(record.from, record.to);
    const auto found = index_.find(key);
    if (found == index_.end()) {
        if (pairs_.size() >= kMostPairs) {
            ++overflow_;
            return;
        }
        index_.emplace(key, pairs_.size());
        pairs_.push_back(std::move(record));
        return;
    }
    PairRecord& held = pairs_[found->second];
    // Later lines are later records, except where logs were merged out of order: then the instants
    // their time stamps name tell, whatever offsets from UTC the nodes' clocks write.
    TimeStampInstant heldAt;
    TimeStampInstant recordAt;
    if (ReadTimeStamp(held.time, &heldAt) && ReadTimeStamp(record.time, &recordAt) && recordAt < heldAt) return;
    held = std::move(record);
}
