#include "Platform/JsonDocument.h"

#include "Platform/FileManager.h"

namespace OrvaServePlatform {

static_assert(FileManager::readPadding >= simdjson::SIMDJSON_PADDING);

std::optional<simdjson::dom::element> parseJsonDocument(const std::string& bytes, simdjson::dom::parser& parser,
                                                        simdjson::padded_string& copy) {
    std::string_view input(bytes);
    // A byte-order mark is not JSON, but readers of UTF-8 text commonly skip it.
    if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);

    simdjson::dom::element root;
    simdjson::error_code error;
    if (bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING) {
        error = parser.parse(input.data(), input.size(), false).get(root);
    } else {
        copy = simdjson::padded_string(input);
        error = parser.parse(copy).get(root);
    }
    if (error) return std::nullopt;
    return root;
}

}  // namespace OrvaServePlatform
