/*
 * Checks how a property list, given as bytes or as a path, turns into a map from its top-level
 * keys to preference values, or into nothing. Inputs are XML text, binaries that libplist converts
 * from such XML, and binaries laid out byte by byte where the object layout itself matters. The
 * cases run from ordinary values through damage, deep nesting and multiplying references to files
 * on disk. The tests share only helpers and one constant sample, so their order does not matter.
 */
#include "Platform/PropertyList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <memory>

#include <sys/stat.h>

using OrvaServePlatform::OtherValue;
using OrvaServePlatform::PreferenceValue;
using OrvaServePlatform::propertyListDictionary;
using OrvaServePlatform::propertyListDictionaryAtPath;
using TestSupport::writeFile;

namespace {

// The body goes in unescaped and unchecked, so a caller can pass broken markup. The closing plist
// tag is added regardless, which means an element left open in the body meets the wrong end tag.
std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// A binary property list written by libplist itself from the same XML.
std::string binaryFromXml(const std::string& xml) {
    plist_t tree = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &tree);
    // Throwing fails the calling test at once, so a typing error in its XML is not mistaken for a
    // refusal by the reader.
    if (!tree) throw std::runtime_error("test XML does not parse");
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(tree, &bytes, &length);
    plist_free(tree);
    // Copied by length, since a binary list may hold NUL bytes. The buffer is separate from the
    // tree, so it outlives plist_free and needs its own free.
    std::string out(bytes, length);
    std::free(bytes);
    return out;
}

// Takes ints so that values above 0x7f, such as 0xd1, need no cast at the call. Each is cut to its
// low eight bits, so larger numbers must be split up first.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

const std::string allKinds = xmlPlist(R"(<dict>
  <key>on</key><true/>
  <key>off</key><false/>
  <key>one</key><integer>1</integer>
  <key>minusOne</key><integer>-1</integer>
  <key>largest</key><integer>18446744073709551615</integer>
  <key>half</key><real>0.5</real>
  <key>text</key><string>  A &amp; B — ü  </string>
  <key>empty</key><string></string>
  <key>date</key><date>2026-03-07T09:05:00Z</date>
  <key>data</key><data>AAEC</data>
  <key>list</key><array><true/></array>
  <key>nested</key><dict><key>x</key><true/></dict>
</dict>)");

void expectAllKinds(const std::optional<std::map<std::string, PreferenceValue>>& dictionary) {
    // Leaves only this helper on failure, before the empty optional would be dereferenced below.
    ASSERT_TRUE(dictionary);
    // Numbers are expected as doubles: 18446744073709551615 is 2^64 - 1, which no double holds, so
    // the literal here is rounded to 2^64. Dates, data, arrays and dictionaries are all told apart
    // from the rest only as OtherValue.
    const std::map<std::string, PreferenceValue> expected = {
        {"on", true},
        {"off", false},
        {"one", 1.0},
        {"minusOne", -1.0},
        {"largest", 18446744073709551615.0},
        {"half", 0.5},
        {"text", std::string("  A & B — ü  ")},
        {"empty", std::string()},
        {"date", OtherValue{}},
        {"data", OtherValue{}},
        {"list", OtherValue{}},
        {"nested", OtherValue{}},
    };
    EXPECT_EQ(*dictionary, expected);
}

TEST(PropertyList, ClassifiesXmlValues) { expectAllKinds(propertyListDictionary(allKinds)); }

TEST(PropertyList, ClassifiesBinaryValues) {
    const std::string binary = binaryFromXml(allKinds);
    // Without this, a conversion that gave something other than a binary list could pass
    // unnoticed.
    ASSERT_TRUE(binary.starts_with("bplist00"));
    expectAllKinds(propertyListDictionary(binary));
}

TEST(PropertyList, OnlyATopLevelDictionaryCounts) {
    // An empty dictionary is a valid answer, an empty map, and must stay distinct from no answer.
    EXPECT_EQ(propertyListDictionary(xmlPlist("<dict/>")), (std::map<std::string, PreferenceValue>{}));
    EXPECT_FALSE(propertyListDictionary(xmlPlist("<array><dict/></array>")));
    EXPECT_FALSE(propertyListDictionary(xmlPlist("<string>com.example</string>")));
    EXPECT_FALSE(propertyListDictionary(binaryFromXml(xmlPlist("<array><true/></array>"))));
}

TEST(PropertyList, MalformedInputGivesNothing) {
    const std::string valid = xmlPlist("<dict><key>a</key><string>b</string></dict>");
    struct Case {
        std::string name, bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"garbage", "garbage, not a property list"},
        {"binary magic only", "bplist00"},
        {"binary magic and zeros", std::string("bplist00") + std::string(40, '\0')},
        {"unclosed dictionary", xmlPlist("<dict><key>a</key><string>b</string>")},
        {"unclosed comment", xmlPlist("<dict><!-- <key>a</key></dict>")},
        {"NUL bytes", std::string(64, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(propertyListDictionary(c.bytes));
    }
    // Every truncation of a valid list, XML or binary, is read without harm; none but the
    // whole binary one holds the value.
    const std::string binary = binaryFromXml(valid);
    for (const std::string& whole : {valid, binary}) {
        for (std::size_t length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            // The view ends in the middle of a larger buffer with no NUL at the cut, so the reader
            // has only the length to tell it where to stop.
            const auto dictionary = propertyListDictionary(std::string_view(whole).substr(0, length));
            if (dictionary) {
                EXPECT_LE(dictionary->size(), 1u);
            }
        }
    }
    // Every single damaged byte of the binary one, too.
    for (std::size_t at = 0; at < binary.size(); ++at) {
        // A changed byte inside a string or key can leave a readable list, so the result is
        // ignored and only returning normally counts.
        for (const char damage : {'\0', '\x7f', '\xff'}) {
            std::string damaged = binary;
            damaged[at] = damage;
            SCOPED_TRACE(at);
            (void)propertyListDictionary(damaged);
        }
    }
}

TEST(PropertyList, RefusesNestingThatWouldExhaustTheStack) {
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<array>";
    EXPECT_FALSE(propertyListDictionary(xmlPlist("<dict><key>a</key>" + deep)));
    // With the arrays closed the XML is well formed, so here the depth alone is left as a reason
    // to refuse.
    std::string closed = deep;
    for (int i = 0; i < 200000; ++i) closed += "</array>";
    EXPECT_FALSE(propertyListDictionary(xmlPlist("<dict><key>a</key>" + closed + "</dict>")));

    // Binary: each array holds the next, 100000 deep.
    std::string binary = "bplist00";
    const int depth = 100000;
    std::vector<std::uint32_t> offsets;
    // Object i sits at 8 + 5 * i: one marker byte and a four-byte reference to object i + 1.
    // Object 100000 is the empty array that ends the chain, at 500008, so the offset table starts
    // at 500009.
    for (int i = 0; i <= depth; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(binary.size()));
        if (i == depth) {
            binary += '\xa0';
            break;
        }
        const std::uint32_t next = static_cast<std::uint32_t>(i + 1);
        binary += bytes({0xa1, int(next >> 24), int((next >> 16) & 0xff), int((next >> 8) & 0xff), int(next & 0xff)});
    }
    const std::uint32_t tableOffset = static_cast<std::uint32_t>(binary.size());
    for (std::uint32_t offset : offsets)
        binary += bytes({int(offset >> 24), int((offset >> 16) & 0xff), int((offset >> 8) & 0xff), int(offset & 0xff)});
    // Offsets and references are four bytes wide. The object count and table offset are eight-byte
    // fields, highest byte first, at 8 and 24; both values fit in 32 bits, so only the low halves
    // at 12 and 28 are written. The zeros at 16 to 23 make object 0 the top.
    std::string trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    const std::uint32_t count = static_cast<std::uint32_t>(offsets.size());
    for (int b = 0; b < 4; ++b) trailer[12 + b] = static_cast<char>((count >> (8 * (3 - b))) & 0xff);
    for (int b = 0; b < 4; ++b) trailer[28 + b] = static_cast<char>((tableOffset >> (8 * (3 - b))) & 0xff);
    EXPECT_FALSE(propertyListDictionary(binary + trailer));

    // Nesting that real lists use is read.
    std::string modest;
    for (int i = 0; i < 100; ++i) modest += "<array>";
    for (int i = 0; i < 100; ++i) modest += "</array>";
    const auto dictionary = propertyListDictionary(xmlPlist("<dict><key>a</key>" + modest + "</dict>"));
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->at("a"), PreferenceValue(OtherValue{}));
}

TEST(PropertyList, RefusesBinaryReferencesThatMultiplyOut) {
    // Objects: 0 {"k": 2}, 1 "k", 2..22 each an array holding the next twice, 23 empty array.
    // Written out, the top holds 2^22 arrays in a file of 90 bytes; ten more levels would
    // keep libplist busy for hours.
    std::vector<std::string> objects = {bytes({0xd1, 1, 2}), bytes({0x51, 'k'})};
    // Object 2 occurs once, object 3 twice, and so on up to object 23, which occurs 2^21 times:
    // 2^22 - 1 arrays in all.
    for (int i = 2; i < 23; ++i) objects.push_back(bytes({0xa2, i + 1, i + 1}));
    objects.push_back(bytes({0xa0}));
    EXPECT_FALSE(propertyListDictionary(TestSupport::binaryPropertyList(objects)));

    // A large ordinary list, whose writer shares each repeated value, is read.
    std::string body = "<dict>";
    // Written out, this is 15001 nodes with the keys counted, so sharing alone must not lead to
    // refusal.
    for (int i = 0; i < 3000; ++i)
        body += "<key>k" + std::to_string(i) + "</key><array><true/><string>same</string><true/></array>";
    const auto large = propertyListDictionary(binaryFromXml(xmlPlist(body + "</dict>")));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), 3000u);

    // One small array referred to from two keys is fine.
    const std::string shared = TestSupport::binaryPropertyList({bytes({0xd2, 1, 2, 3, 3}), bytes({0x51, 'a'}), bytes({0x51, 'b'}),
                                            bytes({0xa1, 4}), bytes({0x09})});
    const auto dictionary = propertyListDictionary(shared);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(*dictionary, (std::map<std::string, PreferenceValue>{{"a", OtherValue{}}, {"b", OtherValue{}}}));

    // An array that holds itself.
    EXPECT_FALSE(propertyListDictionary(TestSupport::binaryPropertyList({bytes({0xd1, 1, 2}), bytes({0x51, 'a'}), bytes({0xa1, 2})})));
}

TEST(PropertyList, ReadsOnlyRegularFilesOfBoundedSize) {
    TestSupport::TempDir dir;
    writeFile(dir / "xml.plist", xmlPlist("<dict><key>a</key><true/></dict>"));
    writeFile(dir / "binary.plist", binaryFromXml(xmlPlist("<dict><key>a</key><true/></dict>")));
    // No one writes to this FIFO, so a reader that opened it in blocking mode would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0600), 0);
    TestSupport::makeDirectories(dir / "folder.plist");
    // The list in front is valid; the 16777216 spaces after it push the file just past 16 MiB.
    writeFile(dir / "huge.plist", xmlPlist("<dict><key>a</key><true/></dict>") + std::string(std::size_t{16} << 20, ' '));

    const std::map<std::string, PreferenceValue> expected = {{"a", true}};
    EXPECT_EQ(propertyListDictionaryAtPath(dir / "xml.plist"), expected);
    EXPECT_EQ(propertyListDictionaryAtPath(dir / "binary.plist"), expected);
    EXPECT_FALSE(propertyListDictionaryAtPath(dir / "fifo.plist"));
    EXPECT_FALSE(propertyListDictionaryAtPath(dir / "folder.plist"));
    EXPECT_FALSE(propertyListDictionaryAtPath(dir / "missing.plist"));
    EXPECT_FALSE(propertyListDictionaryAtPath(dir / "huge.plist"));
}

}  // namespace
