/*
 * Prints a JSON object as one compact line through the console's text printers, replacing invalid
 * UTF-8 instead of throwing.
 */
#include "app/cli/json_lines.h"

#include "app/cli/console_output.h"

namespace {

std::string LineOf(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void PrintJsonLine(const nlohmann::ordered_json& object) { PrintLine(LineOf(object)); }

void PrintJsonErrorLine(const nlohmann::ordered_json& object) { PrintErrorLine(LineOf(object)); }
