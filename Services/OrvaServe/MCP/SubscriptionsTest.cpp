/*
 * Checks who is told of a change, when, and in which exact words, first on Subscriptions alone and
 * then through a whole Server. The tests of Subscriptions pass in made-up time points and views,
 * so timing and comparison are checked without waiting or touching a store. One test measures
 * viewOf over a large store held in memory. The rest send JSON lines to a Server over a temporary
 * directory, change the files between calls, raise a flag that stands for a heard change, and
 * advance the clock by hand. Expected messages are compared as whole text, so key order and the
 * escaped slashes count too.
 */
#include "MCP/Subscriptions.h"

#include "Command/Run.h"
#include "MCP/Server.h"
#include "Meetings/ReadError.h"
#include "Meetings/StoreCache.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

using OrvaServeMCP::MonotonicClock;
using OrvaServeMCP::ResourceView;
using OrvaServeMCP::Server;
using OrvaServeMCP::Subscriptions;
using TestSupport::segment;
using TestSupport::utc;
using TestSupport::uuid;
using namespace std::chrono_literals;

namespace {

// An hour past the clock's epoch, so that it cannot be mistaken for the default time point, which
// a deadline gives when a look is due at once.
const MonotonicClock::time_point t0 = MonotonicClock::time_point{} + 1h;

// Both arguments are pasted in as they are. The stream is the JSON text of its id, so a string id
// brings its own quotes ("\"a\"") and a number does not ("7"); a URI with slashes must be given
// with them escaped already. With no stream this is the handshake client's form, without _meta.
std::string updated(const std::string& uri, const std::string& stream = "") {
    return R"({"jsonrpc":"2.0","method":"notifications/resources/updated","params":{)" +
           (stream.empty() ? "" : R"("_meta":{"io.modelcontextprotocol\/subscriptionId":)" + stream + "},") +
           R"("uri":")" + uri + "\"}}";
}
// The handshake form has no params at all, while the stream form has params holding nothing but
// the _meta that names the stream, again by the JSON text of its id.
std::string listChanged(const std::string& stream = "") {
    return stream.empty() ? R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed"})"
                          : R"({"jsonrpc":"2.0","method":"notifications/resources/list_changed","params":{)"
                            R"("_meta":{"io.modelcontextprotocol\/subscriptionId":)" + stream + "}}}";
}

// Times are handed to heard, tell and deadline, so the 100 ms of quiet, 250 ms of spacing, 750 ms
// at the longest and 500 ms of polling are checked exactly, with no sleeping.
TEST(Subscriptions, ABurstIsToldOnceItSettlesAtMostEverySpacingAndAtTheLongestWhileItGoesOn) {
    Subscriptions subscriptions;
    // Nobody listens: nothing is ever looked at, and what was heard then is not owed to anyone.
    subscriptions.heard(t0);
    EXPECT_EQ(subscriptions.deadline(true), std::nullopt);
    EXPECT_EQ(subscriptions.deadline(false), std::nullopt);
    ASSERT_TRUE(subscriptions.subscribe("u", "r"));
    // The change heard at t0 came before this subscription, so it must have left no trace: a new
    // subscriber already knows the state it was given and has no look to wait for.
    EXPECT_EQ(subscriptions.deadline(true), std::nullopt);
    struct Case {
        const char* label;
        std::vector<MonotonicClock::duration> heard;  // after t0
        MonotonicClock::duration due;
    };
    // Without an earlier look, a deadline is the last change plus 100 ms, but no later than the
    // first change plus 750 ms. Two changes at 0 and 60 ms give 160. In the long burst the last
    // change would give 800 + 100 = 900, so the limit counted from the first change, 0 + 750, is
    // the one that holds.
    const Case cases[] = {
        {"one change", {0ms}, 100ms},
        {"two close together", {0ms, 60ms}, 160ms},
        {"a burst that goes on", {0ms, 80ms, 160ms, 240ms, 320ms, 400ms, 480ms, 560ms, 640ms, 720ms, 800ms}, 750ms},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, since a look made in an earlier one would bring the
        // spacing into the sum.
        Subscriptions burst;
        ASSERT_TRUE(burst.subscribe("u", "r"));
        EXPECT_EQ(burst.deadline(true), std::nullopt) << c.label;
        for (const auto after : c.heard) burst.heard(t0 + after);
        EXPECT_EQ(burst.deadline(true), t0 + c.due) << c.label;
    }

    // After a look, the next comes no sooner than the spacing, however soon the next change settles.
    subscriptions.heard(t0);
    // The view holds the same "r" the subscriber was given, so there is nothing to tell, yet the
    // look still counts: it settles the change heard at t0 and starts the spacing.
    EXPECT_TRUE(subscriptions.tell(ResourceView{"list", {{"u", "r"}}}, t0 + 100ms).empty());
    EXPECT_EQ(subscriptions.deadline(true), std::nullopt);
    subscriptions.heard(t0 + 110ms);
    // The change at 110 ms would settle at 210, but the last look was at 100 and the next may not
    // come before 100 + 250 = 350.
    EXPECT_EQ(subscriptions.deadline(true), t0 + 350ms);
    subscriptions.tell(ResourceView{"list", {{"u", "r"}}}, t0 + 350ms);
    subscriptions.heard(t0 + 900ms);
    // By now the spacing has run out (350 + 250 = 600), so quiet alone decides: 900 + 100 = 1000.
    // With polling the earlier of two times is taken, and the last look at 350 plus 500 gives 850.
    EXPECT_EQ(subscriptions.deadline(true), t0 + 1000ms);

    // Where a change can go unheard, the store is looked at every polling period meanwhile.
    EXPECT_EQ(subscriptions.deadline(false), t0 + 850ms);
    Subscriptions polled;
    ASSERT_TRUE(polled.subscribe("u", "r"));
    // Nothing has been looked at yet, so there is no last look to add the polling period to. The
    // default time point lies in the past, which makes the first look due at once.
    EXPECT_EQ(polled.deadline(false), MonotonicClock::time_point{});
    polled.tell(ResourceView{"list", {{"u", "r"}}}, t0);
    EXPECT_EQ(polled.deadline(false), t0 + 500ms);
}

// One Subscriptions goes through a row of views, and after each the exact lines are compared,
// order included: the handshake client first, then the streams sorted by the text of their ids,
// and for each the list before its URIs.
TEST(Subscriptions, EachSubscriberIsToldWhatChangedSinceItLastKnewOnceAndNothingElse) {
    Subscriptions subscriptions;
    subscriptions.initialized();
    subscriptions.knowHandshakeList("L1");
    ASSERT_TRUE(subscriptions.subscribe("u1", "r1"));
    // The two streams differ on purpose. Stream "a" knows the list L1 and follows u2 alone; stream
    // 7 has no list, so it must stay silent when the list changes, and it shares u1 with the
    // handshake client, who is told separately.
    ASSERT_TRUE(subscriptions.listen("\"a\"", "L1", {{"u2", "r2"}}));
    ASSERT_TRUE(subscriptions.listen("7", std::nullopt, {{"u1", "r1"}, {"u2", "r2"}}));
    struct Case {
        const char* label;
        ResourceView view;
        std::vector<std::string> told;
    };
    // The cases build on one another, as each view is compared with the one before it, so their
    // order matters. In the second, L1 becomes L2 and r1 becomes r1b: the handshake client hears
    // of both, "a" of the list alone since r2 stands, and 7 of u1 alone. The quote that begins "a"
    // sorts before the digit 7, which puts its lines first.
    const Case cases[] = {
        {"as known", {"L1", {{"u1", "r1"}, {"u2", "r2"}}}, {}},
        {"the list and one meeting",
         {"L2", {{"u1", "r1b"}, {"u2", "r2"}}},
         {listChanged(), updated("u1"), listChanged("\"a\""), updated("u1", "7")}},
        {"nothing new", {"L2", {{"u1", "r1b"}, {"u2", "r2"}}}, {}},
        {"the other meeting", {"L2", {{"u1", "r1b"}, {"u2", "r2b"}}}, {updated("u2", "\"a\""), updated("u2", "7")}},
        // A version the cache could not keep is a change every time it is looked at.
        {"unsettled", {"L2", {{"u1", "unsettled"}, {"u2", "r2b"}}}, {updated("u1"), updated("u1", "7")}},
        {"still unsettled", {"L2", {{"u1", "unsettled"}, {"u2", "r2b"}}}, {updated("u1"), updated("u1", "7")}},
    };
    auto now = t0;
    for (const Case& c : cases) EXPECT_EQ(subscriptions.tell(c.view, now += 1s), c.told) << c.label;

    // A stream ended by its client says nothing more; the others end with their empty result.
    EXPECT_TRUE(subscriptions.endStream("7"));
    EXPECT_FALSE(subscriptions.endStream("7"));
    EXPECT_TRUE(subscriptions.unsubscribe("u1"));
    // All three values differ from what was last known, but u1 has no subscriber left once stream
    // 7 is ended and the handshake client has unsubscribed, so its new value r1c yields no line.
    EXPECT_EQ(subscriptions.tell({"L3", {{"u1", "r1c"}, {"u2", "r2c"}}}, now += 1s),
              (std::vector<std::string>{listChanged(), listChanged("\"a\""), updated("u2", "\"a\"")}));
    const OrvaServeCommand::JsonValue serverInfo = OrvaServeCommand::JsonObject{{"name", "ov-serve-mcp"}};
    // One line for one stream: 7 was ended earlier and the handshake client has no open request to
    // answer. The id appears twice, as the id of the answered request and as the subscription's id
    // in _meta.
    EXPECT_EQ(subscriptions.closing(serverInfo),
              std::vector<std::string>{R"({"id":"a","jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol\/serverInfo":)"
                                       R"({"name":"ov-serve-mcp"},"io.modelcontextprotocol\/subscriptionId":"a"},"resultType":"complete"}})"});
    // The first call closed the streams, so a second has none left to end and no request is
    // answered twice.
    EXPECT_TRUE(subscriptions.closing(serverInfo).empty());
}

TEST(Subscriptions, AConnectionHoldsABoundedNumberOfStreamsAndResources) {
    Subscriptions subscriptions;
    // Streams without URIs, so that the limit on streams is reached while the one on URIs is still
    // far off.
    for (std::size_t i = 0; i < OrvaServeMCP::maxStreams; ++i) ASSERT_TRUE(subscriptions.listen(std::to_string(i), "L", {}));
    EXPECT_FALSE(subscriptions.mayListen("x", 0));
    EXPECT_FALSE(subscriptions.listen("x", "L", {}));
    EXPECT_FALSE(subscriptions.listen("0", "L", {}));  // open already
    Subscriptions many;
    for (std::size_t i = 0; i < OrvaServeMCP::maxSubscribedUris; ++i) ASSERT_TRUE(many.subscribe("u" + std::to_string(i), "r"));
    // At the limit of 1024 a URI that is held already is still accepted, because it replaces what
    // is known of u0 and adds nothing to the count.
    EXPECT_TRUE(many.subscribe("u0", "r2"));  // the same one again
    EXPECT_FALSE(many.subscribe("one more", "r"));
    EXPECT_FALSE(many.mayListen("x", 1));
    // A stream that asks for no URIs fits even when the URIs are used up, as the two limits are
    // counted apart.
    EXPECT_TRUE(many.mayListen("x", 0));
}

// A store held in memory, each file old enough for the cache to go by its identity.
class MemoryStore final : public OrvaServePlatform::FileManager {
public:
    // Contents by full path. Directories exist just as the beginnings of these paths, and the
    // map's sorting keeps the files of one directory side by side, which the listing below depends
    // on.
    std::map<std::string, std::string> files;
    // Starts at the first path under the directory and stops at the first outside it, cutting each
    // name at the next slash: below "/home/x/Meetings/", the path
    // "/home/x/Meetings/m0/session.json" gives "m0". Paths that share a name are neighbours, so
    // comparing with the last name is enough to drop repeats. An unknown directory gives an empty
    // list, not a failure.
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::string& directory, bool) const override {
        std::vector<std::string> names;
        const std::string prefix = directory + "/";
        for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it) {
            const std::string name = it->first.substr(prefix.size(), it->first.find('/', prefix.size()) - prefix.size());
            if (names.empty() || names.back() != name) names.push_back(name);
        }
        return names;
    }
    // The identity is made of the path's hash and the size of the contents, the rest being fixed.
    // Contents replaced by others of the same length would therefore look unchanged to a cache; a
    // test using this store must not count on such a change being seen.
    std::optional<OrvaServePlatform::FileIdentity> identityOfRegularFile(const std::string& path) const override {
        const auto found = files.find(path);
        if (found == files.end()) return std::nullopt;
        return OrvaServePlatform::FileIdentity{1, std::hash<std::string>{}(path), static_cast<std::int64_t>(found->second.size()), 0, 0};
    }
    // A file longer than maxBytes is refused whole instead of being cut short. The room is
    // reserved before the copy so that the buffer has readPadding bytes to spare behind the
    // contents.
    bool readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const override {
        const auto found = files.find(path);
        if (found == files.end() || found->second.size() > maxBytes) return false;
        into.reserve(found->second.size() + OrvaServePlatform::FileManager::readPadding);
        into = found->second;
        return true;
    }
    std::optional<std::string> destinationOfSymbolicLink(const std::string&) const override { return std::nullopt; }
    std::string homeDirectory() const override { return "/home/x"; }
    std::vector<std::string> applicationSupportDirectories() const override { return {"/home/x/.local/share"}; }
    cctz::time_zone currentTimeZone() const override { return cctz::utc_time_zone(); }
};

// Compares the time for one URI with the time for about a thousand on the same warm cache. Taking
// the ratio instead of a fixed limit leaves the speed of the machine mostly out of the result.
TEST(ViewOf, ManySubscribedMeetingsCostLittleMoreThanOne) {
    // A store of 5,000 meetings, looked at from the cache as a long-lived server does.
    const std::string root = "/home/x/Meetings";
    MemoryStore store;
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) {
        OrvaServeMeetings::Meeting m;
        char id[40];
        // The product is unsigned and wraps at 32 bits. As the multiplier is odd, different i give
        // different first eight digits, and these are scattered instead of rising with i. The text
        // is 36 characters long, so it fits the buffer with its end mark.
        std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012X", i * 2654435761u, i);
        m.id = uuid(id);
        ids.push_back(id);
        m.title = "Meeting " + std::to_string(i);
        m.languageCode = "en";
        m.startedAt = utc(2020, 1, 1, 9);
        // One hour apart, so that no two meetings start together and "latest" has a single answer,
        // the last one made. 5000 hours are about 208 days, well before the host's date in 2027.
        m.startedAt.sinceReferenceDate += 3600.0 * i;
        m.state = "completed";
        m.transcriptSegments = {segment(1, 4, "Hello.")};
        store.files[root + "/m" + std::to_string(i) + "/session.json"] = TestSupport::sessionJson(m);
    }
    OrvaServeMeetings::StoreCache cache;
    const OrvaServeCommand::Host host{root, true, "/usr/bin/ov-serve", "", utc(2027, 1, 1), cctz::utc_time_zone(), store, &cache};
    std::set<std::string> one{"orvane://meetings/" + ids[2500]};
    // Meetings by their whole id and by a beginning of it, and the latest.
    std::set<std::string> many{"orvane://meetings/latest"};
    // The set starts with one URI and grows by two a turn, so it ends at 1025, from 512 meetings.
    // The first 13 characters of an id are its eight scattered digits, a dash and "0000", enough
    // to name a single meeting.
    for (std::size_t i = 0; many.size() < OrvaServeMCP::maxSubscribedUris; ++i) {
        many.insert("orvane://meetings/" + ids[i]);
        many.insert("orvane://meetings/" + ids[i].substr(0, 13));
    }
    // The quickest of a few looks at each, the first one filling the cache.
    const auto quickest = [&](const std::set<std::string>& uris) {
        // Starting from the longest duration lets the first look replace it. The minimum is kept
        // because other work on the machine can only make a look slower, and because it drops the
        // look that had to fill the cache.
        auto best = std::chrono::steady_clock::duration::max();
        for (int look = 0; look < 7; ++look) {
            const auto start = std::chrono::steady_clock::now();
            // The list's digest is left out, so the figures show the pass over the store and the
            // cost of the URIs without the work of describing the list.
            const ResourceView view = OrvaServeMCP::viewOf(host, nullptr, uris, false);
            best = std::min(best, std::chrono::steady_clock::now() - start);
            EXPECT_EQ(view.reads.size(), uris.size());
            // Every URI has to resolve to a meeting. Without this check, URIs that quickly ended
            // in an error would pass for fast ones.
            for (const auto& [uri, read] : view.reads) EXPECT_TRUE(read.starts_with("meeting ")) << uri << ": " << read;
        }
        return std::chrono::duration<double, std::milli>(best).count();
    };
    // A round whose result is thrown away: it fills the cache before either figure is taken.
    quickest(one);
    const double oneMs = quickest(one);
    const double manyMs = quickest(many);
    // Each URI costs a look up in an order built once, not a walk over the meetings (which
    // made it some fifteen times the look itself).
    EXPECT_LT(manyMs, 3 * oneMs) << "one: " << oneMs << " ms";
}

// A server over a store of two meetings, whose host a test changes between calls, and whose
// changes it says were heard.
class Subscribing : public ::testing::Test {
protected:
    // The order of these members matters: root is built from home, and the server's functions use
    // root, the file manager and the cache, which are declared before it and so outlive it.
    TestSupport::TempDir home;
    std::string root = home / "Meetings";
    TestSupport::TestFileManager fileManager;
    OrvaServeMeetings::StoreCache cache;
    // Read anew whenever a host is asked for, so a test can switch access between two calls to the
    // same server.
    bool accessEnabled = true;
    // Stands in for a watcher of the store: a test sets it after or before touching files, and the
    // server clears it by taking it.
    bool changed = false;
    // The host is put together again for each use, from the members as they are then. In the store
    // changes, -1 means there is no descriptor to wait on, `take` reads the flag and clears it in
    // one step so that a change is reported once, and `waiting` reads it without clearing. As
    // everything is said to be heard, no polling deadline arises.
    Server server{[this](const std::function<void(const OrvaServeCommand::Host&)>& use) {
                      // Late enough for every file a test wrote to be trusted by its identity.
                      const auto now = OrvaServeMeetings::Date::fromUnix(
                          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 3600);
                      use(OrvaServeCommand::Host{root, accessEnabled, "/usr/bin/ov-serve", "", now, cctz::utc_time_zone(),
                                                 fileManager, &cache});
                  },
                  "9.8.7",
                  std::nullopt,
                  OrvaServeMCP::maxReplyBytes,
                  OrvaServeMCP::StoreChanges{-1, [this] { return std::exchange(changed, false); }, [] { return true; },
                                                             [this] { return changed; }}};
    // The made-up time handed to tick, moved on by told alone. It has nothing to do with the wall
    // clock time in the host, by which files are judged old enough.
    MonotonicClock::time_point now = t0;

    // The digit, which must be a hexadecimal one, is repeated eight times at the start of the id,
    // so 'A' gives the meeting that "aaaa" names. The day decides which meeting is the latest, and
    // `said` changes the transcript while the title and times stay the same.
    static OrvaServeMeetings::Meeting meeting(char digit, const std::string& title, int day, const std::string& said = "Hello.") {
        OrvaServeMeetings::Meeting m;
        m.id = uuid(std::string(8, digit) + "-0000-4000-8000-000000000000");
        m.title = title;
        m.languageCode = "en";
        m.startedAt = utc(2026, 10, day, 9, 30);
        m.endedAt = utc(2026, 10, day, 10, 0);
        m.state = "completed";
        m.transcriptSegments = {segment(1, 4, said)};
        return m;
    }
    // Beta, a day after Alpha, is the latest meeting at the start of each test, and Alpha is the
    // one reached by "aaaa".
    void SetUp() override {
        TestSupport::writeSession(root, "a", meeting('A', "Alpha", 1));
        TestSupport::writeSession(root, "b", meeting('B', "Beta", 2));
    }
    // Each line is previewed before it is handled, the way a server reading ahead would meet it. A
    // missing reply becomes a fixed text, so that it can be compared like any other.
    std::string reply(const std::string& line) {
        server.preview(line);
        return server.message(line).value_or("(no reply)");
    }
    // What the server tells once a change was heard and has settled.
    std::vector<std::string> told() {
        // Two ticks a second apart: the first takes in the change, and by the second both the 100
        // ms of quiet and the 250 ms of spacing are over, so the look is due. Lines from either
        // are kept, in order, because a change heard earlier by a request may be told at the
        // first.
        changed = true;
        std::vector<std::string> lines = server.tick(now += 1s);
        for (std::string& line : server.tick(now += 1s)) lines.push_back(std::move(line));
        return lines;
    }
    // `params` is the inside of an object, without braces, as it is joined to the _meta that marks
    // a request of the stateless era. `id` is JSON text, so a string id needs its quotes.
    static std::string modern(const std::string& id, const std::string& method, const std::string& params = "") {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method +
               R"(","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
               R"("io.modelcontextprotocol/clientCapabilities":{}})" +
               (params.empty() ? "" : "," + params) + "}}";
    }
    // Here `params` is a whole object with its braces, unlike in `modern`, and there is no _meta:
    // the missing protocol version is what makes it a handshake request.
    static std::string handshake(const std::string& id, const std::string& method, const std::string& params) {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
    }
};

const std::string initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})";
const std::string aUri = R"(orvane:\/\/meetings\/AAAAAAAA-0000-4000-8000-000000000000)";
const std::string accessOff = OrvaServeMeetings::ReadError::accessOff().errorDescription();

TEST_F(Subscribing, HandshakeSubscribeAndUnsubscribe) {
    EXPECT_EQ(reply(handshake("1", "resources/subscribe", R"({"uri":"orvane://meetings/latest"})")),
              R"({"error":{"code":-32002,"message":"The server is not initialized: send initialize first."},"id":1,"jsonrpc":"2.0"})");
    reply(initialize);
    struct Case {
        std::string line;
        std::string reply;
    };
    // The cases share one connection and run in order: request 7 gives up what request 2
    // subscribed to. Request 8 succeeds though nothing was subscribed, because the URI has the
    // form of a meeting's, whereas "other" in request 9 has not. Request 10 shows that the era is
    // settled by the request itself, even after initialize.
    const Case cases[] = {
        {handshake("1", "resources/subscribe", R"({"uri":"orvane://meetings/latest"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {handshake("2", "resources/subscribe", R"({"uri":"orvane://meetings/aaaa"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        {handshake("3", "resources/subscribe", R"({})"),
         R"({"error":{"code":-32602,"message":"resources\/subscribe needs a \"uri\" string."},"id":3,"jsonrpc":"2.0"})"},
        {handshake("4", "resources/subscribe", R"({"uri":"orvane://meetings/ffff"})"),
         R"({"error":{"code":-32002,"data":{"uri":"orvane:\/\/meetings\/ffff"},"message":"No meeting matches \"ffff\". Run `ov-serve meet list` to see the ids."},"id":4,"jsonrpc":"2.0"})"},
        {handshake("5", "resources/subscribe", R"({"uri":"orvane://meetings/"})"),
         R"({"error":{"code":-32002,"data":{"uri":"orvane:\/\/meetings\/"},"message":"Resource not found: orvane:\/\/meetings\/"},"id":5,"jsonrpc":"2.0"})"},
        {handshake("5", "resources/subscribe", R"({"uri":"orvane://meetings/%20latest"})"),
         R"({"error":{"code":-32002,"data":{"uri":"orvane:\/\/meetings\/%20latest"},"message":"Resource not found: orvane:\/\/meetings\/%20latest"},"id":5,"jsonrpc":"2.0"})"},
        {handshake("6", "resources/subscribe", R"({"uri":"file:///etc/passwd"})"),
         R"({"error":{"code":-32002,"data":{"uri":"file:\/\/\/etc\/passwd"},"message":"Resource not found: file:\/\/\/etc\/passwd"},"id":6,"jsonrpc":"2.0"})"},
        {handshake("7", "resources/unsubscribe", R"({"uri":"orvane://meetings/aaaa"})"), R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {handshake("8", "resources/unsubscribe", R"({"uri":"orvane://meetings/never"})"), R"({"id":8,"jsonrpc":"2.0","result":{}})"},
        {handshake("9", "resources/unsubscribe", R"({"uri":"other"})"),
         R"({"error":{"code":-32002,"data":{"uri":"other"},"message":"Resource not found: other"},"id":9,"jsonrpc":"2.0"})"},
        // The stateless revision has no resources/subscribe: it listens instead.
        {modern("10", "resources/subscribe", R"("uri":"orvane://meetings/latest")"),
         R"({"error":{"code":-32601,"message":"Method not found: resources\/subscribe"},"id":10,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;
    // Access is looked at when the request comes, so a URI that was accepted a moment ago now
    // fails, and with the internal error code instead of the one for a missing resource.
    accessEnabled = false;
    EXPECT_EQ(reply(handshake("11", "resources/subscribe", R"({"uri":"orvane://meetings/latest"})")),
              R"({"error":{"code":-32603,"message":)" + OrvaServeCommand::jsonCompactText(accessOff) + R"(},"id":11,"jsonrpc":"2.0"})");
}

TEST_F(Subscribing, TheHandshakeClientIsToldOfItsSubscriptionsAndOfListChanges) {
    reply(initialize);
    reply(handshake("1", "resources/subscribe", R"({"uri":"orvane://meetings/latest"})"));
    reply(handshake("2", "resources/subscribe", R"({"uri":"orvane://meetings/aaaa"})"));
    // Needed for the list changes below: the handshake client is told of them from the first list
    // it has seen on, and this is that list.
    reply(handshake("3", "resources/list", "{}"));
    struct Case {
        const char* label;
        std::function<void()> change;
        std::vector<std::string> told;
    };
    // Each change is made to the store the previous one left. New words in Beta's transcript alter
    // what is read but not the list, so one line is expected; a third meeting alters the list and
    // what "latest" names, but not "aaaa". After Alpha is removed "aaaa" reads as an error, and
    // with access off as a different error, so it is told again. Updates come sorted by URI,
    // "aaaa" before "latest".
    const Case cases[] = {
        {"nothing", [] {}, {}},
        {"a summary saved", [&] { TestSupport::writeFile(root + "/a/manual-summary-brief.json", "{}"); }, {}},
        // The same bytes again read the same.
        {"the latest written again", [&] { TestSupport::writeSession(root, "b", meeting('B', "Beta", 2)); }, {}},
        {"the latest rewritten", [&] { TestSupport::writeSession(root, "b", meeting('B', "Beta", 2, "Hello again.")); },
         {updated(R"(orvane:\/\/meetings\/latest)")}},
        {"a newer meeting", [&] { TestSupport::writeSession(root, "c", meeting('C', "Gamma", 3)); },
         {listChanged(), updated(R"(orvane:\/\/meetings\/latest)")}},
        {"one renamed", [&] { TestSupport::writeSession(root, "a", meeting('A', "Alpha two", 1)); },
         {listChanged(), updated(R"(orvane:\/\/meetings\/aaaa)")}},
        {"a recording starts", [&] {
             // A meeting still being recorded is neither listed nor taken as the latest, so
             // nothing is told until its state becomes "completed" in the next case.
             OrvaServeMeetings::Meeting recording = meeting('D', "Delta", 4);
             recording.state = "recording";
             TestSupport::writeSession(root, "d", recording);
         }, {}},
        {"and finishes", [&] { TestSupport::writeSession(root, "d", meeting('D', "Delta", 4)); },
         {listChanged(), updated(R"(orvane:\/\/meetings\/latest)")}},
        {"one removed", [&] { std::filesystem::remove_all(root + "/a"); }, {listChanged(), updated(R"(orvane:\/\/meetings\/aaaa)")}},
        {"access switched off", [&] { accessEnabled = false; },
         {listChanged(), updated(R"(orvane:\/\/meetings\/aaaa)"), updated(R"(orvane:\/\/meetings\/latest)")}},
        {"and on", [&] { accessEnabled = true; },
         {listChanged(), updated(R"(orvane:\/\/meetings\/aaaa)"), updated(R"(orvane:\/\/meetings\/latest)")}},
        // Unsubscribed, a meeting is no longer told of; the list still is.
        {"unsubscribed", [&] { reply(handshake("4", "resources/unsubscribe", R"({"uri":"orvane://meetings/latest"})")); }, {}},
        {"a newer meeting again", [&] { TestSupport::writeSession(root, "e", meeting('E', "Epsilon", 5)); }, {listChanged()}},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(told(), c.told) << c.label;
    }
}

TEST_F(Subscribing, WhatTheClientReadBetweenTwoLooksIsNotTakenForWhatItWasTold) {
    reply(initialize);
    reply(handshake("1", "resources/subscribe", R"({"uri":"orvane://meetings/latest"})"));
    reply(handshake("2", "resources/list", "{}"));
    const std::string listenLine =
        modern("\"s\"", "subscriptions/listen",
               R"("notifications":{"resourcesListChanged":true,"resourceSubscriptions":["orvane://meetings/latest"]})");
    server.preview(listenLine);
    ASSERT_TRUE(server.message(listenLine));
    // One list change and one update for the handshake client, followed by the same pair for
    // stream "s": both follow the list and the latest meeting on a single connection.
    const std::vector<std::string> everything{listChanged(), updated(R"(orvane:\/\/meetings\/latest)"), listChanged(R"("s")"),
                                              updated(R"(orvane:\/\/meetings\/latest)", R"("s")")};
    // A newer meeting comes and goes again before the server looks: whoever read nothing in
    // between knows the store as it is.
    TestSupport::writeSession(root, "c", meeting('C', "Gamma", 3));
    changed = true;
    // Removed before any tick, so the one look that follows finds the store just as the
    // subscribers last knew it.
    std::filesystem::remove_all(root + "/c");
    EXPECT_EQ(told(), std::vector<std::string>{});
    // The same, but the client lists and reads the newer one meanwhile: it is told that changed.
    TestSupport::writeSession(root, "c", meeting('C', "Gamma", 3));
    // Has to be set before the two requests. Being answered while a change is waiting is what
    // makes the server forget what its subscribers knew; the stream is told as well, though the
    // requests came from the handshake side, since both belong to the same connection.
    changed = true;
    // Finding Gamma in both replies proves that the client really saw the passing state, without
    // which the lines expected after the removal would mean nothing.
    EXPECT_NE(reply(handshake("3", "resources/list", "{}")).find("Gamma"), std::string::npos);
    EXPECT_NE(reply(handshake("4", "resources/read", R"({"uri":"orvane://meetings/latest"})")).find("Gamma"), std::string::npos);
    std::filesystem::remove_all(root + "/c");
    EXPECT_EQ(told(), everything);
    // What it read with nothing heard since the last look is what it was last told.
    reply(handshake("5", "resources/list", "{}"));
    reply(handshake("6", "resources/read", R"({"uri":"orvane://meetings/latest"})"));
    EXPECT_EQ(told(), std::vector<std::string>{});
}

TEST_F(Subscribing, AClientThatDidNotAskIsToldNothing) {
    // A stateless client that opened no stream, and a handshake client before it saw a list:
    // nothing is even looked at for them.
    EXPECT_NE(reply(modern("1", "resources/list")), "(no reply)");
    TestSupport::writeSession(root, "c", meeting('C', "Gamma", 3));
    EXPECT_EQ(told(), std::vector<std::string>{});
    // The change was heard, but with no subscriber it is not kept, so the server has no time at
    // which it must wake.
    EXPECT_EQ(server.waiting().deadline, std::nullopt);
    reply(initialize);
    TestSupport::writeSession(root, "d", meeting('D', "Delta", 4));
    EXPECT_EQ(told(), std::vector<std::string>{});
    EXPECT_EQ(server.waiting().deadline, std::nullopt);
    // From the list it saw on, it is told.
    reply(handshake("2", "resources/list", "{}"));
    TestSupport::writeSession(root, "e", meeting('E', "Epsilon", 5));
    // A single list change, for Epsilon: Gamma and Delta were in the list the client has just
    // seen, so they are not told afterwards.
    EXPECT_EQ(told(), std::vector<std::string>{listChanged()});
}

TEST_F(Subscribing, ListenStreamsAreAcknowledgedToldAndEndedInOrder) {
    // Asks for more than can be given: list changes of tools, a meeting and a skill that do not
    // exist, and one URI twice. The acknowledgement shows what is left, a single "aaaa" and the
    // resource list.
    const std::string filter =
        R"("notifications":{"resourcesListChanged":true,"toolsListChanged":true,"promptsListChanged":false,)"
        R"("resourceSubscriptions":["orvane://meetings/aaaa","orvane://meetings/ffff","skill://x/SKILL.md","orvane://meetings/aaaa"]})";
    struct Case {
        std::string line;
        std::string reply;
    };
    // Streams "s1", 2 and 3 open and stay open for the rest of the test. The requests with id 4
    // are refused, so that id can be used again, while a second request with id 2 meets its own
    // open stream. An empty filter is accepted: stream 3 will be told nothing but still gets its
    // result at the end.
    const Case cases[] = {
        {modern(R"("s1")", "subscriptions/listen", filter),
         R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":{"io.modelcontextprotocol\/subscriptionId":"s1"},)"
         R"("notifications":{"resourceSubscriptions":["orvane:\/\/meetings\/aaaa"],"resourcesListChanged":true}}})"},
        {modern("2", "subscriptions/listen", R"("notifications":{"resourceSubscriptions":["orvane://meetings/latest"]})"),
         R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":{"io.modelcontextprotocol\/subscriptionId":2},)"
         R"("notifications":{"resourceSubscriptions":["orvane:\/\/meetings\/latest"]}}})"},
        {modern("3", "subscriptions/listen", R"("notifications":{})"),
         R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":{"io.modelcontextprotocol\/subscriptionId":3},)"
         R"("notifications":{}}})"},
        // The filter's faults, an id whose stream is open, and the handshake era, which has none.
        {modern("4", "subscriptions/listen"),
         R"({"error":{"code":-32602,"message":"subscriptions\/listen needs a \"notifications\" object."},"id":4,"jsonrpc":"2.0"})"},
        {modern("4", "subscriptions/listen", R"("notifications":[])"),
         R"({"error":{"code":-32602,"message":"subscriptions\/listen needs a \"notifications\" object."},"id":4,"jsonrpc":"2.0"})"},
        {modern("4", "subscriptions/listen", R"("notifications":{"resourcesListChanged":"yes"})"),
         R"({"error":{"code":-32602,"message":"notifications.resourcesListChanged must be a boolean."},"id":4,"jsonrpc":"2.0"})"},
        {modern("4", "subscriptions/listen", R"("notifications":{"resourceSubscriptions":"orvane://meetings/latest"})"),
         R"({"error":{"code":-32602,"message":"notifications.resourceSubscriptions must be an array of strings."},"id":4,"jsonrpc":"2.0"})"},
        {modern("4", "subscriptions/listen", R"("notifications":{"resourceSubscriptions":[1]})"),
         R"({"error":{"code":-32602,"message":"notifications.resourceSubscriptions must be an array of strings."},"id":4,"jsonrpc":"2.0"})"},
        {modern("2", "subscriptions/listen", R"("notifications":{})"),
         R"({"error":{"code":-32602,"message":"A subscription with the id 2 is open already."},"id":2,"jsonrpc":"2.0"})"},
        {handshake("5", "subscriptions/listen", R"({"notifications":{}})"),
         R"({"error":{"code":-32602,"message":"subscriptions\/listen needs params._meta[\"io.modelcontextprotocol\/protocolVersion\"]: \"2026-07-28\"."},"id":5,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.line), c.reply) << c.line;

    TestSupport::writeSession(root, "a", meeting('A', "Alpha two", 1));
    // Stream 2 stays silent, as it did not ask for the list and Beta, the latest meeting, has not
    // changed.
    EXPECT_EQ(told(), (std::vector<std::string>{listChanged(R"("s1")"), updated(R"(orvane:\/\/meetings\/aaaa)", R"("s1")")}));
    TestSupport::writeSession(root, "c", meeting('C', "Gamma", 3));
    EXPECT_EQ(told(), (std::vector<std::string>{listChanged(R"("s1")"), updated(R"(orvane:\/\/meetings\/latest)", "2")}));

    // A cancelled stream says nothing more, and gets no result at the end.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s1"}})"), "(no reply)");
    TestSupport::writeSession(root, "d", meeting('D', "Delta", 4));
    EXPECT_EQ(told(), (std::vector<std::string>{updated(R"(orvane:\/\/meetings\/latest)", "2")}));
    // The part both results share. Keys are written in sorted order, so serverInfo stands before
    // subscriptionId, and the ids 2 and 3 are joined around it.
    const std::string end = R"(,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol\/serverInfo":{"name":"ov-serve-mcp","title":"Orvane meetings","version":"9.8.7"},)";
    EXPECT_EQ(server.closing(),
              (std::vector<std::string>{R"({"id":2)" + end + R"("io.modelcontextprotocol\/subscriptionId":2},"resultType":"complete"}})",
                                        R"({"id":3)" + end + R"("io.modelcontextprotocol\/subscriptionId":3},"resultType":"complete"}})"}));
}

TEST_F(Subscribing, AStreamWhoseIdIsPastSixtyFourBitsEndsWhenCancelled) {
    // Thirty digits, where a 64-bit integer has at most twenty. Streams are kept by the JSON text
    // of their id, so the digits must come back unchanged in the acknowledgement and in each
    // notification, and the cancellation must find the stream by them.
    const std::string id = "123456789012345678901234567890";
    const std::string listen = modern(id, "subscriptions/listen", R"("notifications":{"resourcesListChanged":true})");
    server.preview(listen);
    EXPECT_EQ(reply(listen), R"({"jsonrpc":"2.0","method":"notifications/subscriptions/acknowledged","params":{"_meta":)"
                             R"({"io.modelcontextprotocol\/subscriptionId":)" + id + R"(},"notifications":{"resourcesListChanged":true}}})");
    TestSupport::writeSession(root, "c", meeting('C', "Gamma", 3));
    EXPECT_EQ(told(), std::vector<std::string>{listChanged(id)});
    const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}";
    server.preview(cancel);
    EXPECT_EQ(reply(cancel), "(no reply)");
    TestSupport::writeSession(root, "d", meeting('D', "Delta", 4));
    EXPECT_EQ(told(), std::vector<std::string>{});
    EXPECT_EQ(server.closing(), std::vector<std::string>{});
}

TEST_F(Subscribing, AStreamCancelledBeforeItsAcknowledgementWentIsNeverOpened) {
    const std::string listen = modern("9", "subscriptions/listen", R"("notifications":{"resourcesListChanged":true})");
    const std::string cancel = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":9}})";
    // Read ahead together: no acknowledgement at all.
    server.preview(listen);
    // The cancellation is seen before the request is handled, so the request yields no line at all
    // and opens no stream.
    server.preview(cancel);
    EXPECT_EQ(server.message(listen), std::nullopt);
    // Cancelled while it was being opened: the acknowledgement is withdrawn, the stream closed.
    EXPECT_EQ(server.message(cancel), std::nullopt);
    // The same id is used again, which shows that the earlier cancellation was spent on the
    // earlier request. This time the request is handled first, so an acknowledgement exists when
    // the cancellation is read.
    server.preview(listen);
    EXPECT_NE(server.message(listen), std::nullopt);
    server.preview(cancel);
    // Tells the caller that the acknowledgement it holds must not be written. The checks after it
    // confirm that the stream is gone too: a new meeting is not told, and closing has no result to
    // give.
    EXPECT_TRUE(server.withdrawn());
    EXPECT_EQ(server.message(cancel), std::nullopt);
    TestSupport::writeSession(root, "c", meeting('C', "Gamma", 3));
    EXPECT_EQ(told(), std::vector<std::string>{});
    EXPECT_EQ(server.closing(), std::vector<std::string>{});
}

}  // namespace
