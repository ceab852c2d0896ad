#pragma once
// Parsing one JSON file read by FileManager::readRegularFile, with full validation.

#include <simdjson.h>

#include <optional>
#include <string>

namespace OrvaServePlatform {

// The root of the JSON document in `bytes`, or nothing when they are not exactly one valid
// document. A leading UTF-8 byte-order mark is skipped. Parses in place when `bytes` has
// FileManager::readPadding bytes of spare capacity, else through `copy`. The element lives in
// `parser` until its next parse.
std::optional<simdjson::dom::element> parseJsonDocument(const std::string& bytes, simdjson::dom::parser& parser,
                                                        simdjson::padded_string& copy);

}  // namespace OrvaServePlatform
