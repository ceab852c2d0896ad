/*
 * Makes random meetings and turns them into the JSON text of a session. makeMeeting fills a
 * Meeting from the word, name and title tables, and sessionJson writes it through Writer, which
 * places commas and indentation while quoted and internetDate shape the strings. Both take the
 * caller's Random by reference and advance it, so the result depends on its state and on the exact
 * order of draws. Adding, removing or moving one draw changes what comes after it, even in later
 * meetings made from the same Random.
 */
#include "StoreModel.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace OrvaServeBench {

using OrvaServeMeetings::Date;
using OrvaServeMeetings::MediaTime;
using OrvaServeMeetings::Meeting;
using OrvaServeMeetings::Segment;
using OrvaServeMeetings::Speaker;
using OrvaServeMeetings::Uuid;

// SplitMix64: the state steps by an odd constant, so it visits all 2^64 values before repeating,
// and the shifts and multiplications scramble each one. The unsigned arithmetic is meant to wrap.
std::uint64_t Random::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives 0 to bound - 1. A bound of 0 gives 0 without using up a draw, so the sequence does not
// advance then. The remainder favours low values slightly, which is negligible for bounds as small
// as those used here.
std::uint64_t Random::below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

// Both ends are included: between(5, 40) takes below(36), which is 0 to 35, and adds 5. Needs low
// <= high, as the difference is cast to unsigned and a negative one would become a huge bound.
std::int64_t Random::between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low) + 1));
}

// Each draw fills eight bytes, lowest byte first, so the number of bytes must be a multiple of
// eight. Shifting instead of copying memory keeps the result the same on machines of either byte
// order.
Uuid Random::uuid() {
    Uuid id;
    for (std::size_t i = 0; i < id.bytes.size(); i += 8) {
        const std::uint64_t bits = next();
        for (std::size_t j = 0; j < 8; ++j) id.bytes[i + j] = static_cast<std::uint8_t>(bits >> (8 * j));
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, the standard UUID variant, and the low six stay random: 0xFF
    // turns into 0xBF.
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

namespace {

// Common words first: a word's chance falls with its rank, as in speech.
constexpr std::string_view words[] = {
    "the", "to", "and", "I", "you", "that", "we", "a", "it", "of", "is", "so", "on", "in", "this", "just", "think",
    "like", "yeah", "we're", "what", "be", "for", "have", "can", "but", "if", "do", "know", "right", "okay", "not",
    "with", "there", "they", "going", "are", "at", "was", "all", "about", "get", "one", "need", "would", "maybe",
    "it's", "that's", "then", "some", "out", "team", "week", "next", "go", "up", "also", "see", "because", "when",
    "really", "make", "more", "time", "thing", "good", "sure", "how", "any", "back", "or", "those", "should",
    "which", "last", "now", "other", "work", "still", "first", "want", "could", "let's", "look", "people", "them",
    "point", "two", "say", "yes", "well", "already", "question", "customer", "release", "plan", "actually",
    "probably", "something", "feature", "different", "data", "update", "design", "review", "numbers", "call",
    "sprint", "ticket", "launch", "quarter", "meeting", "deadline", "test", "tests", "build", "issue", "issues",
    "bug", "fix", "version", "users", "feedback", "roadmap", "priority", "scope", "estimate", "risk", "decision",
    "budget", "hiring", "contract", "vendor", "pricing", "revenue", "cost", "costs", "forecast", "metrics",
    "dashboard", "report", "slides", "draft", "document", "spec", "server", "database", "migration", "deploy",
    "staging", "production", "latency", "memory", "crash", "logs", "alert", "incident", "support", "onboarding",
    "marketing", "sales", "legal", "finance", "design", "research", "interview", "candidate", "offer", "partner",
    "integration", "API", "client", "mobile", "desktop", "browser", "settings", "permissions", "privacy",
    "security", "audit", "compliance", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "tomorrow",
    "yesterday", "morning", "afternoon", "September", "October", "November", "December", "Berlin", "London",
    "Paris", "Tokyo", "approval", "sign-off", "blocker", "dependency", "owner", "follow-up", "action", "item",
    "items", "agenda", "notes", "summary", "context", "background", "proposal", "option", "options", "tradeoff",
    "performance", "quality", "timeline", "milestone", "checklist", "handover", "workshop", "offsite", "travel",
    "invoice", "renewal", "discount", "churn", "retention", "growth", "experiment", "variant", "cohort", "survey",
    "analytics", "pipeline", "backlog", "capacity", "headcount", "promotion", "training", "mentoring", "coverage",
    "on-call", "rotation", "weekend", "holiday", "vacation", "conference", "keynote", "demo", "prototype",
    "mockup", "wireframe", "copy", "translation", "localization", "accessibility", "contrast", "font", "layout",
    "animation", "onboarding", "tutorial", "documentation", "changelog", "deprecation", "compatibility",
    "regression", "benchmark", "profiling", "cache", "index", "query", "schema", "backup", "restore", "failover",
    "threshold", "quota", "limit", "overage", "procurement", "stakeholder", "escalation", "retro", "kickoff",
};
// The count scales the index in word(), so adding or removing a word changes the text that a given
// random state produces.
constexpr std::size_t wordCount = std::size(words);

// Text that is not ASCII, as people and places in real meetings bring it.
constexpr std::string_view foreignWords[] = {
    "café", "naïve", "Zürich", "résumé", "Ångström", "Málaga", "São Paulo", "Kraków", "Øresund", "fiancée",
    "größer", "Straße", "über", "déjà vu", "piñata", "東京", "会議", "예산", "Москва", "Αθήνα",
    "👍", "🎉", "—",
    "“quoted”", "…", "½",
};

constexpr std::string_view speakerNames[] = {
    "Ana Souza", "Ben Carter", "Chloé Martin", "David Kim", "Eva Novak", "Farid Haddad", "Grace Liu", "Hannes Weiß",
    "Ines García", "Jonas Berg", "Kenji Sato", "Lena Fischer", "Marta Nowak", "Noah Smith", "Olga Petrova",
    "Priya Nair", "Quentin Roux", "Rosa Álvarez", "Sam O'Neill", "Tomás Silva", "Uma Patel", "Viktor Horváth",
    "Wen Zhao", "Yara Haddad", "Zoë Brandt", "佐藤 健", "Speaker 1", "Speaker 2", "",
};

constexpr std::string_view titles[] = {
    "Weekly product sync", "Budget review", "Customer call", "1:1", "Design critique", "Sprint planning",
    "Retro", "Hiring debrief", "Incident review", "Roadmap Q3", "Standup", "Sales pipeline", "Vendor call",
    "Board prep", "Onboarding: new API", "Café chat", "Überprüfung der Zahlen", "東京チーム sync",
    "🚀 Launch go/no-go", "Interview — backend", "Marketing plan", "Security audit follow-up", "",
    "All hands", "Pricing workshop", "Partner integration", "Support escalation", "Research readout",
};

// Repetition is the weight: "en" fills four of eight places, so it comes up half the time and each
// other language one time in eight. The choice sets the code alone; sentence() draws from the same
// words whatever the language.
constexpr std::string_view languages[] = {"en", "en", "en", "en", "de", "fr", "es", "ja"};

// `count` must be the length of `list` and not 0: below(0) gives 0, and list[0] would then be read
// from an empty list.
std::string_view pick(Random& random, const std::string_view* list, std::size_t count) {
    return list[random.below(count)];
}

// Rank r with a chance that falls like 1/sqrt(r): the few common words dominate.
std::string_view word(Random& random) {
    // Squaring a uniform number crowds the results toward rank 0. With u = 32768, u * u is 2^30
    // and the index is wordCount / 4, so half of the draws land in the first quarter of the list.
    // As u stays below 2^16, u * u stays below 2^32, which keeps the index under wordCount and the
    // product within 64 bits.
    const std::uint64_t u = random.below(1u << 16);
    return words[(u * u * wordCount) >> 32];
}

// Joins `count` words with spaces and strews punctuation between them. `capital` goes in and out:
// it says whether the next word starts a sentence, and any word uses it up, even one that has no
// small ASCII letter to raise.
std::string sentence(Random& random, int count, bool& capital) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        std::string next(random.perMille(6) ? pick(random, foreignWords, std::size(foreignWords)) : word(random));
        // Only a to z are raised, by the ASCII distance of 32. A word that begins with a
        // multi-byte UTF-8 letter is left alone, since changing its first byte would break the
        // character.
        if (capital && !next.empty() && next[0] >= 'a' && next[0] <= 'z') next[0] = static_cast<char>(next[0] - 32);
        capital = false;
        text += next;
        // No mark follows the last word, because makeMeeting adds the closing one itself.
        if (i + 1 < count && random.perMille(60)) {
            const std::uint64_t mark = random.below(10);
            text += mark < 6 ? "." : mark < 8 ? "," : mark < 9 ? "?" : " and/or";
            // Only "." (0 to 5) and "?" (8) end a sentence; after "," (6, 7) and " and/or" (9) the
            // next word keeps its case.
            capital = mark < 6 || mark == 8;
        }
    }
    return text;
}

// Rounds to the nearest tick, with `timescale` ticks to the second: 1.98 s at 600 becomes 1188.
// Truncating could lose a tick when the product falls just below a whole number.
MediaTime mediaTime(double seconds, std::int32_t timescale) {
    return MediaTime{static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale};
}

}  // namespace

// Draws the speakers first, then segments along a running clock `at` until `minutes` are filled,
// and last disturbs their order. With `minutes` at 0 or less there are no segments and the meeting
// ends when it starts.
Meeting makeMeeting(Random& random, Date startedAt, int minutes) {
    Meeting meeting;
    meeting.id = random.uuid();
    meeting.title = std::string(pick(random, titles, std::size(titles)));
    meeting.languageCode = std::string(pick(random, languages, std::size(languages)));
    meeting.startedAt = startedAt;
    meeting.state = "completed";

    // Most meetings have two to five speakers; a few are one person's notes, a few are large.
    const bool alone = random.below(100) < 10;
    // The inner draw picks the upper limit, 8 or 5, before between() draws the count. There is at
    // least one speaker in either case, which the choice of a segment's speaker relies on.
    const int speakerCount = alone ? 1 : static_cast<int>(random.between(2, random.perMille(200) ? 8 : 5));
    for (int i = 0; i < speakerCount; ++i) {
        Speaker speaker;
        speaker.id = random.uuid();
        // Names are drawn with repetition, so two speakers of one meeting can share one; their ids
        // tell them apart.
        speaker.displayName = std::string(pick(random, speakerNames, std::size(speakerNames)));
        speaker.isLocalUser = i == 0;
        meeting.speakers.push_back(std::move(speaker));
    }
    // Now and then the host split one voice in two and the user merged them back.
    if (speakerCount >= 3 && random.perMille(300)) {
        // The target has a lower index than the merged speaker: with four speakers and from = 3,
        // into is 0, 1 or 2. So nobody is merged into themselves, and the local user at index 0 is
        // not merged away. With a single merge per meeting, no chain can form. Segments may still
        // name the merged speaker's id.
        const auto from = static_cast<std::size_t>(random.between(1, speakerCount - 1));
        const auto into = static_cast<std::size_t>(random.below(from));
        meeting.speakers[from].mergedIntoSpeakerID = meeting.speakers[into].id;
    }

    // One timescale holds for the whole meeting, so its segment times can be compared tick by
    // tick.
    const std::int32_t timescale = random.perMille(800) ? 600 : random.perMille(500) ? 1000 : 48000;
    // About 10,000 words an hour: 0.36 s a word, plus short pauses between segments.
    const double length = minutes * 60.0;
    double at = random.between(0, 3000) / 1000.0;
    bool capital = true;
    // Only the start is tested, so the last segment may run past `length`, by less than 13.2 s (40
    // words at 0.33 s).
    while (at < length) {
        const int count = static_cast<int>(random.between(5, 40));
        Segment segment;
        // Speech takes 0.33 s a word. An average segment of 22.5 words lasts about 7.4 s and is
        // followed by 0.6 s of pause, which gives the 0.36 s a word stated above.
        const double duration = count * 0.33;
        segment.start = mediaTime(at, timescale);
        segment.end = mediaTime(at + duration, timescale);
        if (!meeting.speakers.empty() && !random.perMille(30))
            segment.speakerID = meeting.speakers[random.below(meeting.speakers.size())].id;
        // sentence() has left this false after its last word, so it is set again for each segment.
        capital = true;
        segment.text = sentence(random, count, capital);
        segment.text += random.perMille(850) ? "." : "?";
        if (random.perMille(3)) segment.text += "\nSecond line after a pause.";
        // Comes after the line feed may have been added, so the quotes enclose both lines. Quotes
        // and line feeds in the text make quoted() use its escapes.
        if (random.perMille(4)) segment.text = "He said \"" + segment.text + "\"";
        const std::uint64_t echo = random.below(100);
        // Three states: 0 to 2 is an echo, 3 to 79 is not, and 80 to 99 leaves the field unset, so
        // that sessionJson omits its key. attributionState below is likewise left unset from 93
        // up, and is drawn independently of whether the segment has a speaker.
        if (echo < 3) segment.isLikelyEcho = true;
        else if (echo < 80) segment.isLikelyEcho = false;
        const std::uint64_t state = random.below(100);
        if (state < 85) segment.attributionState = "assigned";
        else if (state < 90) segment.attributionState = "unassigned";
        else if (state < 93) segment.attributionState = "pending";
        // An echo repeats what was just said through the speakers.
        if (segment.isLikelyEcho == true && !meeting.transcriptSegments.empty())
            segment.text = meeting.transcriptSegments.back().text;
        // Must follow the echo step, which takes back() to be the previous segment. An echo copies
        // only the text and keeps the times worked out from its own word count.
        meeting.transcriptSegments.push_back(std::move(segment));
        at += duration + random.between(0, 1200) / 1000.0;
    }
    // Segments finished out of order by the recogniser are stored as they came.
    for (std::size_t i = 1; i < meeting.transcriptSegments.size(); ++i) {
        // Swaps whole segments, times included, so the starts are no longer sorted. A segment
        // moved to place i is looked at again at i + 1 and can drift back more than one place.
        if (random.perMille(5)) std::swap(meeting.transcriptSegments[i - 1], meeting.transcriptSegments[i]);
    }
    const double end = meeting.transcriptSegments.empty() ? 0 : length + random.between(0, 20);
    meeting.endedAt = Date{startedAt.sinceReferenceDate + end};
    return meeting;
}

// Gives `text` as a JSON string, quotes included. Bytes from 0x80 up pass unchanged, so the input
// must be UTF-8 for the result to be valid JSON. The slash is escaped too, which JSON permits but
// does not require.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a
            // control character without this cast.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Shifts the time by the offset and reads the result as if it were UTC, which gives the local
// clock: 09:00 UTC with an offset of 330 becomes 14:30:00+05:30. Fractions of a second are
// dropped, and floor rounds toward the past before 1970 as well.
std::string internetDate(Date date, int offsetMinutes) {
    const auto seconds = static_cast<std::int64_t>(std::floor(date.unixSeconds())) + offsetMinutes * 60;
    const cctz::civil_second civil =
        cctz::convert(cctz::time_point<cctz::seconds>(cctz::seconds(seconds)), cctz::utc_time_zone());
    char text[64];  // room for any int the format may meet, so no compiler sees a cut
    if (offsetMinutes == 0) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(civil.year()),
                      civil.month(), civil.day(), civil.hour(), civil.minute(), civil.second());
    } else {
        // The sign is printed on its own, since / and % would each carry it into the digits: -210
        // gives '-', then 03 and 30.
        const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", static_cast<int>(civil.year()),
                      civil.month(), civil.day(), civil.hour(), civil.minute(), civil.second(),
                      offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    }
    return text;
}

namespace {

// A JSON writer in the host's two layouts: one line, or two-space indentation with ": ".
class Writer {
public:
    explicit Writer(bool indented) : indented_(indented) {}

    // item() runs before the new level is pushed, because the comma and the indentation belong to
    // the enclosing level.
    Writer& open(char bracket) {
        item();
        out_ += bracket;
        first_.push_back(true);
        return *this;
    }
    // Needs a matching open(). The level is popped before the line break, so the bracket lines up
    // with the line that opened it; an empty container stays on one line, as [] or {}.
    Writer& close(char bracket) {
        const bool empty = first_.back();
        first_.pop_back();
        if (!empty) newline();
        out_ += bracket;
        return *this;
    }
    // Must be followed by exactly one value, whose item() call sees pendingValue_ and adds neither
    // comma nor line break after the colon.
    Writer& key(std::string_view name) {
        item();
        out_ += quoted(name);
        out_ += indented_ ? ": " : ":";
        pendingValue_ = true;
        return *this;
    }
    // Writes `text` as it stands, so it must already be valid JSON; strings go through string(),
    // which escapes them.
    Writer& raw(std::string_view text) {
        item();
        out_ += text;
        return *this;
    }
    Writer& string(std::string_view text) { return raw(quoted(text)); }
    Writer& number(std::int64_t n) { return raw(std::to_string(n)); }
    Writer& boolean(bool b) { return raw(b ? "true" : "false"); }
    // Moves the text out, so it is the last call on a writer, after every bracket is closed.
    std::string take() { return std::move(out_); }

private:
    // Separates and indents the next member or element, unless it is the value of a key.
    void item() {
        if (pendingValue_) {
            pendingValue_ = false;
            return;
        }
        // The outermost value has no container around it and needs no separator.
        if (first_.empty()) return;
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
    void newline() {
        if (!indented_) return;
        out_ += '\n';
        // Two spaces for each open level: a member of an object inside the root object gets four.
        out_.append(2 * first_.size(), ' ');
    }

    bool indented_;
    bool pendingValue_ = false;
    // One flag per open container, innermost last: true until its first member or element is
    // written. Its size is also the indentation depth.
    std::vector<bool> first_;
    std::string out_;
};

void writeMediaTime(Writer& json, const MediaTime& time) {
    json.open('{');
    json.key("value").number(time.value).key("timescale").number(time.timescale);
    json.close('}');
}

}  // namespace

// Leaves `meeting` as it is, but draws the values it does not hold, such as appVersion and
// confidence. Writing the same meeting twice from one Random therefore gives different text.
std::string sessionJson(const Meeting& meeting, const JsonStyle& style, Random& random) {
    Writer json(style.indented);
    json.open('{');
    json.key("id").string(meeting.id.text());
    json.key("title").string(meeting.title);
    json.key("languageCode").string(meeting.languageCode);
    json.key("startedAt").string(internetDate(meeting.startedAt, style.offsetMinutes));
    // An absent end is either left out or written as null, so a reader meets both forms. The draw
    // is made only when the value is absent, so the number of draws depends on the meeting.
    if (meeting.endedAt) json.key("endedAt").string(internetDate(*meeting.endedAt, style.offsetMinutes));
    else if (random.perMille(500)) json.key("endedAt").raw("null");
    json.key("state").string(meeting.state);
    json.key("appVersion").string("3.4." + std::to_string(random.below(20)));
    json.key("calendarEvent").open('{');
    json.key("identifier").string(random.uuid().text());
    json.key("attendees").open('[');
    for (const Speaker& speaker : meeting.speakers) json.string(speaker.displayName);
    json.close(']');
    json.key("isRecurring").boolean(random.perMille(500));
    json.close('}');

    json.key("speakers").open('[');
    for (const Speaker& speaker : meeting.speakers) {
        json.open('{');
        json.key("id").string(speaker.id.text());
        json.key("displayName").string(speaker.displayName);
        json.key("isLocalUser").boolean(speaker.isLocalUser);
        if (speaker.mergedIntoSpeakerID) json.key("mergedIntoSpeakerID").string(speaker.mergedIntoSpeakerID->text());
        else if (random.perMille(500)) json.key("mergedIntoSpeakerID").raw("null");
        json.key("colorIndex").number(static_cast<std::int64_t>(random.below(12)));
        json.close('}');
    }
    json.close(']');

    json.key("transcriptSegments").open('[');
    for (const Segment& segment : meeting.transcriptSegments) {
        json.open('{');
        json.key("start");
        writeMediaTime(json, segment.start);
        json.key("end");
        writeMediaTime(json, segment.end);
        // Unlike the other optional fields, this key is written for every segment, with null when
        // there is no speaker.
        if (segment.speakerID) json.key("speakerID").string(segment.speakerID->text());
        else json.key("speakerID").raw("null");
        json.key("text").string(segment.text);
        if (segment.isLikelyEcho) json.key("isLikelyEcho").boolean(*segment.isLikelyEcho);
        if (segment.attributionState) json.key("attributionState").string(*segment.attributionState);
        else if (random.perMille(300)) json.key("attributionState").raw("null");
        char confidence[8];
        // Gives 0.40 to 0.99 as text, written raw so that it is a JSON number with exactly two
        // decimals.
        std::snprintf(confidence, sizeof confidence, "0.%02d", static_cast<int>(random.between(40, 99)));
        json.key("confidence").raw(confidence);
        json.close('}');
    }
    json.close(']');
    json.close('}');
    std::string text = json.take();
    // Only the indented layout ends with a line feed; the compact one stops at the closing brace.
    if (style.indented) text += '\n';
    return text;
}

}  // namespace OrvaServeBench
