#include "Platform/PropertyList.h"

#include "Platform/RegularFile.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace OrvaServePlatform {

namespace {

// Preferences and Info.plist files are a few kilobytes; nothing sound comes near this.
constexpr std::size_t maxPropertyListFileBytes = std::size_t{16} << 20;

// libplist builds, and frees, nested arrays and dictionaries by recursion: some hundred
// thousand levels overflow the stack. No real property list nests this deep.
constexpr std::size_t maxNestingDepth = 512;

// A binary property list may refer to one array or dictionary from many places, and libplist
// copies it for every reference: a few hundred bytes can stand for billions of values.
constexpr std::uint32_t maxBinaryValues = std::uint32_t{1} << 20;

// libplist compares a few bytes at a time near the end of its input and reads multi-byte
// numbers eight bytes at a time; zeros behind the end keep those reads inside the buffer.
constexpr std::size_t parserSlack = 16;

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistOwner = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(void* memory) const { std::free(memory); }
};

std::uint64_t readBigEndian(const unsigned char* at, std::size_t width) {
    // Like libplist: a field wider than eight bytes is read by its last eight.
    if (width > 8) {
        at += width - 8;
        width = 8;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | at[i];
    return value;
}

// True when the XML's arrays and dictionaries nest no deeper than the limit. Skips what
// libplist skips (declarations, comments, the DOCTYPE with its internal subset, CDATA), so
// that text there cannot hide an opening tag; an unterminated construct is refused.
bool xmlNestingWithinLimit(std::string_view text) {
    std::size_t depth = 0;
    std::size_t at = 0;
    const auto skipPast = [&](std::string_view terminator, std::size_t from) {
        const std::size_t found = text.find(terminator, from);
        if (found == std::string_view::npos) return false;
        at = found + terminator.size();
        return true;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<?")) {
            if (!skipPast("?>", at + 2)) return false;
            continue;
        }
        if (rest.starts_with("<!--")) {
            if (!skipPast("-->", at + 4)) return false;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            if (!skipPast("]]>", at + 9)) return false;
            continue;
        }
        if (rest.starts_with("<!")) {
            const std::size_t close = text.find_first_of("[>", at + 2);
            if (close == std::string_view::npos) return false;
            if (text[close] == '>') {
                at = close + 1;
            } else if (!skipPast("]>", close + 1)) {
                return false;
            }
            continue;
        }
        const std::size_t nameStart = at + 1;
        const std::size_t nameEnd = std::min(text.find_first_of(" \r\n\t<>", nameStart), text.size());
        const std::size_t close = text.find('>', nameEnd);
        if (close == std::string_view::npos) return false;
        std::string_view name = text.substr(nameStart, nameEnd - nameStart);
        const bool selfClosing = text[close - 1] == '/';
        if (name.ends_with('/')) name.remove_suffix(1);
        if (name == "array" || name == "dict") {
            if (!selfClosing && ++depth > maxNestingDepth) return false;
        } else if ((name == "/array" || name == "/dict") && depth > 0) {
            --depth;
        }
        at = close + 1;
    }
    return true;
}

// True when building the binary property list stays within the depth and value limits,
// counting every value as often as it is referred to, and no dictionary key holds U+0000.
// A reference cycle is refused here too.
bool binaryExpansionWithinLimits(std::string_view bytes) {
    constexpr std::size_t headerSize = 8;
    constexpr std::size_t trailerSize = 32;
    if (bytes.size() < headerSize + trailerSize) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* trailer = data + bytes.size() - trailerSize;
    const std::size_t offsetSize = trailer[6];
    const std::size_t referenceSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t root = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::size_t tableEnd = bytes.size() - trailerSize;
    if (offsetSize == 0 || referenceSize == 0 || objectCount == 0 || root >= objectCount) return false;
    if (tableOffset < headerSize || tableOffset >= tableEnd) return false;
    if (objectCount > (tableEnd - tableOffset) / offsetSize) return false;

    struct Container {
        std::size_t references = 0;  // where the object references start
        std::uint64_t count = 0;     // how many there are
        bool dictionary = false;     // then the first half are the keys
    };
    // The marker of an object and the element count that follows it (in its low four bits,
    // or in an integer object after it); `at` is left where the elements begin.
    const auto header = [&](std::uint64_t object, unsigned char& marker, std::uint64_t& at, std::uint64_t& count) {
        const std::uint64_t offset = readBigEndian(data + tableOffset + object * offsetSize, offsetSize);
        if (offset < headerSize || offset >= tableOffset) return false;
        marker = data[offset];
        at = offset + 1;
        count = marker & 0x0Fu;
        if (count == 0x0F) {
            if (at >= tableOffset || (data[at] & 0xF0u) != 0x10) return false;
            const std::size_t width = std::size_t{1} << (data[at] & 0x0Fu);
            ++at;
            if (width > tableOffset - at) return false;
            count = readBigEndian(data + at, width);
            at += width;
        }
        return true;
    };
    enum class Kind { leaf, container, invalid };
    const auto classify = [&](std::uint64_t object, Container& container) {
        unsigned char marker = 0;
        std::uint64_t at = 0;
        std::uint64_t count = 0;
        if (!header(object, marker, at, count)) return Kind::invalid;
        const unsigned type = marker & 0xF0u;
        if (type != 0xA0 && type != 0xC0 && type != 0xD0) return Kind::leaf;
        const std::uint64_t available = (tableOffset - at) / referenceSize;
        if (count > available || (type == 0xD0 && count > available / 2)) return Kind::invalid;
        container.references = static_cast<std::size_t>(at);
        container.count = type == 0xD0 ? 2 * count : count;
        container.dictionary = type == 0xD0;
        return Kind::container;
    };

    // libplist asserts, and so aborts the process, when it reads a dictionary key holding
    // U+0000; only a UTF-16 key can carry one. Each key object is checked once.
    std::vector<bool> keyChecked(static_cast<std::size_t>(objectCount), false);
    const auto keysWithoutNul = [&](const Container& container) {
        if (!container.dictionary) return true;
        for (std::uint64_t i = 0; i < container.count / 2; ++i) {
            const std::uint64_t key = readBigEndian(data + container.references + i * referenceSize, referenceSize);
            if (key >= objectCount) return false;
            if (keyChecked[key]) continue;
            unsigned char marker = 0;
            std::uint64_t at = 0;
            std::uint64_t units = 0;
            if (!header(key, marker, at, units)) return false;
            if ((marker & 0xF0u) == 0x60) {
                if (units > (tableOffset - at) / 2) return false;
                for (std::uint64_t unit = 0; unit < units; ++unit) {
                    if (data[at + 2 * unit] == 0 && data[at + 2 * unit + 1] == 0) return false;
                }
            }
            keyChecked[key] = true;
        }
        return true;
    };

    // Per object: 0 not reached yet, `open` while on the walk's path, else the finished
    // container's value count (low 21 bits) and height (high 11 bits).
    constexpr std::uint32_t open = std::numeric_limits<std::uint32_t>::max();
    constexpr unsigned heightShift = 21;
    static_assert(maxBinaryValues < (std::uint32_t{1} << heightShift) && maxNestingDepth < (1u << 11));
    std::vector<std::uint32_t> finished(static_cast<std::size_t>(objectCount), 0);

    struct Frame {
        std::uint64_t object;
        Container container;
        std::uint64_t next = 0;
        std::uint32_t values = 1;
        std::uint32_t height = 1;
    };
    std::vector<Frame> path;
    Container rootContainer;
    const Kind rootKind = classify(root, rootContainer);
    if (rootKind != Kind::container) return rootKind == Kind::leaf;
    if (!keysWithoutNul(rootContainer)) return false;
    finished[root] = open;
    path.push_back(Frame{root, rootContainer});

    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.container.count) {
            const Frame done = frame;
            path.pop_back();
            finished[done.object] = done.values | (done.height << heightShift);
            if (path.empty()) break;
            Frame& parent = path.back();
            parent.values += done.values;
            parent.height = std::max(parent.height, done.height + 1);
            if (parent.values > maxBinaryValues) return false;
            continue;
        }
        const std::uint64_t child =
            readBigEndian(data + frame.container.references + frame.next * referenceSize, referenceSize);
        ++frame.next;
        if (child >= objectCount) return false;
        Container childContainer;
        const Kind kind = classify(child, childContainer);
        if (kind == Kind::invalid) return false;
        if (kind == Kind::leaf) {
            if (++frame.values > maxBinaryValues) return false;
            continue;
        }
        const std::uint32_t state = finished[child];
        if (state == open) return false;
        if (state != 0) {
            const std::uint32_t values = state & ((std::uint32_t{1} << heightShift) - 1);
            const std::uint32_t height = state >> heightShift;
            frame.values += values;
            frame.height = std::max(frame.height, height + 1);
            if (frame.values > maxBinaryValues || path.size() + height > maxNestingDepth) return false;
            continue;
        }
        if (path.size() + 1 > maxNestingDepth || !keysWithoutNul(childContainer)) return false;
        finished[child] = open;
        path.push_back(Frame{child, childContainer});
    }
    return true;
}

std::optional<std::int64_t> signedReading(plist_t node, std::uint64_t raw) {
    // libplist 2.2 keeps every integer in one unsigned field and records only internally
    // whether it was written signed; its XML writer shows that record. Below 2^63 both
    // readings agree.
    if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(raw);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    const std::unique_ptr<char, MallocFree> owner(xml);
    if (!xml) return std::nullopt;
    const std::string_view text(xml, length);
    if (text.find("<integer>-") == std::string_view::npos) return std::nullopt;
    std::int64_t value = 0;
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

PreferenceValue classify(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value != 0;
    }
    case PLIST_UINT: {
        std::uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        if (const auto value = signedReading(node, raw)) return static_cast<double>(*value);
        return static_cast<double>(raw);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (!text) return std::string();
        return std::string(text, static_cast<std::size_t>(length));
    }
    default:
        return OtherValue{};
    }
}

}  // namespace

std::optional<std::map<std::string, PreferenceValue>> propertyListDictionary(std::string_view bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() - parserSlack) return std::nullopt;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (plist_is_binary(bytes.data(), length)) {
        if (!binaryExpansionWithinLimits(bytes)) return std::nullopt;
    } else if (!xmlNestingWithinLimit(bytes)) {
        return std::nullopt;
    }

    std::string padded;
    padded.reserve(bytes.size() + parserSlack);
    padded.assign(bytes);
    padded.append(parserSlack, '\0');
    plist_t parsed = nullptr;
    plist_from_memory(padded.data(), length, &parsed);
    const PlistOwner root(parsed);
    if (!parsed || plist_get_node_type(parsed) != PLIST_DICT) return std::nullopt;

    std::map<std::string, PreferenceValue> dictionary;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(parsed, &iterator);
    const std::unique_ptr<void, MallocFree> iteratorOwner(iterator);
    if (!iterator) return std::nullopt;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(parsed, iterator, &key, &value);
        const std::unique_ptr<char, MallocFree> keyOwner(key);
        if (!value) break;
        if (!key) continue;
        dictionary.insert_or_assign(std::string(key), classify(value));
    }
    return dictionary;
}

std::optional<std::map<std::string, PreferenceValue>> propertyListDictionaryAtPath(const std::string& path) {
    std::string bytes;
    if (!readWholeRegularFile(path, bytes, maxPropertyListFileBytes)) return std::nullopt;
    return propertyListDictionary(bytes);
}

}  // namespace OrvaServePlatform
