// A store that changes while the tool reads it: a writer rewrites meeting files in place,
// replaces them by renaming, deletes and re-creates them and moves their folders, for a
// bounded number of rounds, while the tool lists, shows and searches. The tool never crashes
// and shows each meeting as one whole version of it, or not at all.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using TestSupport::writeFile;

namespace {

const std::string& accessOn = TestSupport::accessOnPreferences;

constexpr int changingMeetings = 4;
constexpr int stableMeetings = 2;

std::string idOf(int k) { return "C000000" + std::to_string(k) + "-0000-4000-8000-000000000000"; }

// Version `v` of meeting `k`. Everything shown about it depends on the version, so that a view
// built from two versions cannot pass for one: title "M{k} v{v}", (10 + v) minutes long,
// 1 + v % 3 speakers, 1 + v % 4 turns each saying "M{k} v{v} line {i}".
OrvaServeMeetings::Meeting version(int k, int v) {
    OrvaServeMeetings::Meeting m;
    m.id = uuid(idOf(k));
    m.title = "M" + std::to_string(k) + " v" + std::to_string(v);
    m.languageCode = "en";
    m.startedAt = utc(2026, 11, 1 + k, 9, 0);
    m.endedAt = utc(2026, 11, 1 + k, 9, 10 + v);
    m.state = "completed";
    for (int i = 0; i < 1 + v % 3; ++i) {
        m.speakers.push_back({uuid("5" + std::to_string(k) + "00000" + std::to_string(i) + "-0000-4000-8000-000000000000"),
                              "S" + std::to_string(k) + "." + std::to_string(v) + "." + std::to_string(i), false,
                              std::nullopt});
    }
    for (int i = 0; i < 1 + v % 4; ++i) {
        m.transcriptSegments.push_back(segment(i * 10, i * 10 + 5,
                                               m.title + " line " + std::to_string(i),
                                               m.speakers[static_cast<std::size_t>(i) % m.speakers.size()].id));
    }
    return m;
}

struct Shown {
    int k = -1;
    int v = -1;
};

// "M{k} v{v}" as found in `text` at `at`.
std::optional<Shown> titleAt(const std::string& text, std::size_t at = 0) {
    static const std::regex title(R"(M(\d+) v(\d+))");
    std::smatch match;
    const std::string rest = text.substr(at);
    if (!std::regex_search(rest, match, title)) return std::nullopt;
    return Shown{std::stoi(match[1]), std::stoi(match[2])};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class ChangingStore : public ::testing::Test {
protected:
    TestSupport::TempDir home;
    std::string store = home / ".local/share/Orvane/Meetings";
    std::map<std::string, std::string> environment{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TZ", "UTC"}};
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};

    void SetUp() override {
        writeFile(home / ".config/com.OrvaApp.app.plist", accessOn);
        for (int k = 0; k < changingMeetings + stableMeetings; ++k) TestSupport::writeSession(store, "m" + std::to_string(k), version(k, 0));
    }

    // The writer: each round takes one changing meeting to its next version in one of the ways
    // a host or a sync tool may, never writing a file's new bytes over its old ones.
    void write(int maxRounds) {
        std::mt19937 random(12345);
        std::vector<int> versions(changingMeetings, 0);
        std::vector<std::string> folders;
        for (int k = 0; k < changingMeetings; ++k) folders.push_back(store + "/m" + std::to_string(k));
        for (int round = 0; round < maxRounds && !stop; ++round, ++rounds) {
            const int k = static_cast<int>(random() % changingMeetings);
            const std::string json = TestSupport::sessionJson(version(k, ++versions[k]));
            const std::string file = folders[k] + "/session.json";
            switch (random() % 4) {
            case 0: {  // written beside it, then renamed over it
                writeFile(folders[k] + "/session.json.new", json);
                fs::rename(folders[k] + "/session.json.new", file);
                break;
            }
            case 1: {  // truncated and written again in pieces
                const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
                ASSERT_GE(fd, 0);
                for (std::size_t at = 0; at < json.size();) {
                    const std::size_t piece = std::min<std::size_t>(json.size() - at, 1 + random() % 200);
                    ASSERT_EQ(::write(fd, json.data() + at, piece), static_cast<ssize_t>(piece));
                    at += piece;
                    std::this_thread::yield();
                }
                ::close(fd);
                break;
            }
            case 2: {  // deleted, then made again
                fs::remove(file);
                std::this_thread::yield();
                writeFile(file, json);
                break;
            }
            case 3: {  // the folder moves, and the file changes on the way
                const std::string moved = store + "/m" + std::to_string(k) + (folders[k].ends_with("-b") ? "" : "-b");
                fs::rename(folders[k], moved);
                folders[k] = moved;
                writeFile(folders[k] + "/session.json", json);
                break;
            }
            }
        }
    }

    TestSupport::ProcessResult run(const std::vector<std::string>& words) {
        return TestSupport::runProgram(OV_SERVE_BINARY, words, environment);
    }

    // A run of the tool against the changing store, the checks made by `check` on its output.
    template <typename Check>
    void whileChanging(int runs, const std::vector<std::string>& words, Check check) {
        std::thread writer([&] { write(1000000); });
        for (int i = 0; i < runs; ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            const auto result = run(words);
            ASSERT_FALSE(result.killed);
            ASSERT_EQ(result.signal, 0);
            check(result);
            if (::testing::Test::HasFailure()) break;
        }
        stop = true;
        writer.join();
        EXPECT_GT(rounds.load(), runs / 4) << "the store hardly changed during the runs";
    }
};

TEST_F(ChangingStore, ListShowsEachMeetingWholeOrNotAtAll) {
    whileChanging(40, {"meet", "list"}, [](const TestSupport::ProcessResult& result) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::set<int> seen;
        const auto rows = lines(result.out);
        ASSERT_FALSE(rows.empty());
        for (std::size_t r = 1; r < rows.size(); ++r) {
            SCOPED_TRACE(rows[r]);
            const auto shown = titleAt(rows[r]);
            ASSERT_TRUE(shown);
            EXPECT_TRUE(seen.insert(shown->k).second) << "listed twice";
            EXPECT_EQ(rows[r].substr(0, 8), idOf(shown->k).substr(0, 8));
            const std::string length = std::to_string(10 + shown->v) + " min";
            EXPECT_NE(rows[r].find("  " + length + " "), std::string::npos);
            EXPECT_NE(rows[r].find("  " + std::to_string(1 + shown->v % 3) + " "), std::string::npos);
        }
        for (int k = changingMeetings; k < changingMeetings + stableMeetings; ++k)
            EXPECT_TRUE(seen.contains(k)) << "a meeting that did not change is missing";
    });
}

TEST_F(ChangingStore, JsonListShowsEachMeetingWholeOrNotAtAll) {
    whileChanging(40, {"meet", "list", "--json"}, [](const TestSupport::ProcessResult& result) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Objects are written one member per line; take each object's block.
        const std::string& out = result.out;
        int objects = 0;
        for (std::size_t start = out.find("\n  {\n"); start != std::string::npos; start = out.find("\n  {\n", start + 1)) {
            const std::size_t end = out.find("\n  }", start);
            ASSERT_NE(end, std::string::npos);
            const std::string block = out.substr(start, end - start);
            SCOPED_TRACE(block);
            const auto shown = titleAt(block.substr(block.find("\"title\"")));
            ASSERT_TRUE(shown);
            ++objects;
            EXPECT_NE(block.find("\"durationSeconds\" : " + std::to_string((10 + shown->v) * 60) + ",\n"), std::string::npos);
            EXPECT_NE(block.find("\"id\" : \"" + idOf(shown->k) + "\""), std::string::npos);
            int speakers = 0;
            for (std::size_t at = block.find("\"S"); at != std::string::npos; at = block.find("\"S", at + 1)) {
                EXPECT_EQ(block.substr(at, 1 + std::to_string(shown->k).size() + 1 + std::to_string(shown->v).size() + 2),
                          "\"S" + std::to_string(shown->k) + "." + std::to_string(shown->v) + ".");
                ++speakers;
            }
            EXPECT_EQ(speakers, 1 + shown->v % 3);
        }
        EXPECT_GE(objects, stableMeetings);
        EXPECT_LE(objects, changingMeetings + stableMeetings);
    });
}

TEST_F(ChangingStore, ShowGivesOneVersionOrNotFound) {
    whileChanging(40, {"meet", "show", "C0000001"}, [](const TestSupport::ProcessResult& result) {
        if (result.exitCode == 1) {
            EXPECT_EQ(result.err, "No meeting matches \"C0000001\". Run `ov-serve meet list` to see the ids.\n");
            return;
        }
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto shown = titleAt(result.out);
        ASSERT_TRUE(shown);
        const std::string v = std::to_string(shown->v);
        EXPECT_NE(result.out.find("\nLength: " + std::to_string(10 + shown->v) + " min\n"), std::string::npos);
        int turns = 0;
        for (const std::string& line : lines(result.out)) {
            if (!line.starts_with("[")) continue;
            ++turns;
            EXPECT_NE(line.find("] S1." + v + "."), std::string::npos) << line;
            EXPECT_NE(line.find(": M1 v" + v + " line "), std::string::npos) << line;
        }
        EXPECT_EQ(turns, 1 + shown->v % 4);
    });
}

TEST_F(ChangingStore, StatusCountsWithinBounds) {
    whileChanging(40, {"status"}, [](const TestSupport::ProcessResult& result) {
        ASSERT_EQ(result.exitCode, 0);
        const std::string prefix = "Meeting access: on\nMeetings available: ";
        ASSERT_TRUE(result.out.starts_with(prefix)) << result.out;
        const int count = std::stoi(result.out.substr(prefix.size()));
        EXPECT_GE(count, stableMeetings);
        EXPECT_LE(count, changingMeetings + stableMeetings);
    });
}

// Every hit shows its meeting's header above it; both must come from one version.
TEST_F(ChangingStore, SearchHitsSitUnderTheirOwnVersion) {
    whileChanging(40, {"meet", "search", "line"}, [](const TestSupport::ProcessResult& result) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::optional<Shown> header;
        for (const std::string& line : lines(result.out)) {
            if (line.empty()) continue;
            if (!line.starts_with("  ")) {
                header = titleAt(line);
                ASSERT_TRUE(header) << line;
                continue;
            }
            ASSERT_TRUE(header);
            const auto said = titleAt(line, line.find(": "));
            ASSERT_TRUE(said) << line;
            EXPECT_EQ(said->k, header->k) << line;
            EXPECT_EQ(said->v, header->v) << "a hit of one version under the header of another: " << line;
        }
    });
}

}  // namespace
