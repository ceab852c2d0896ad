#pragma once
// Parsing one JSON file read by FileManager::readRegularFile, with full validation.

#include <simdjson.h>

#include <optional>
#include <string>

namespace OrvaServePlatform {

// The root of the JSON document in `bytes`, or nothing when they are not exactly one valid
// document or nest arrays and objects deeper than 1,024 levels. A leading UTF-8 byte-order
// mark is skipped. A number that neither a double nor a 64-bit integer holds (1e999, 2^64)
// reads as the double 1e300 with its sign: out of range for every whole-number field, the
// wrong type for every other, and nothing at all under a key no decoder reads. Parses in place
// when `bytes` has FileManager::readPadding bytes of spare capacity, else through `copy`. The
// element lives in `parser` until its next parse.
std::optional<simdjson::dom::element> parseJsonDocument(const std::string& bytes, simdjson::dom::parser& parser,
                                                        simdjson::padded_string& copy);

}  // namespace OrvaServePlatform
