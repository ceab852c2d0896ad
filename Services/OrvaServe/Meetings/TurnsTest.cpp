/*
 * Checks speakerLabel against small meetings: a merge chain, a merge cycle, a merge into an
 * unlisted speaker, and one without merges. Each row of a table pairs a meeting and a segment with
 * the label expected, and one loop runs them all.
 */
#include "Meetings/Turns.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace OrvaServeMeetings;
using TestSupport::segment;
using TestSupport::uuid;

namespace {

const Uuid ana = uuid("AAAAAAAA-0000-0000-0000-000000000001");
const Uuid ben = uuid("BBBBBBBB-0000-0000-0000-000000000002");
const Uuid cat = uuid("CCCCCCCC-0000-0000-0000-000000000003");
const Uuid nobody = uuid("DDDDDDDD-0000-0000-0000-000000000004");

// With no attribution given the state stays empty, which speakerLabel lets through just as it does
// "assigned".
Segment said(std::optional<Uuid> speaker, std::optional<std::string> attribution = std::nullopt) {
    Segment s = segment(0, 1, "text", speaker);
    s.attributionState = std::move(attribution);
    return s;
}

TEST(SpeakerLabel, Cases) {
    Meeting chain;  // Ana merged into Ben merged into Cat
    chain.speakers = {{ana, "Ana", false, ben}, {ben, "Ben", false, cat}, {cat, "Cat", true, std::nullopt}};
    // From Ana the walk goes to Ben and back to Ana, then stops at two hops, the number of
    // speakers; Ana is merged, so no active speaker matches.
    Meeting cycle;  // Ana and Ben merged into each other
    cycle.speakers = {{ana, "Ana", false, ben}, {ben, "Ben", false, ana}};
    Meeting dangling;  // merged into a speaker that is not listed
    dangling.speakers = {{ana, "Ana", false, nobody}};
    Meeting plain;
    plain.speakers = {{ana, "Ana", false, std::nullopt}, {ben, "", false, std::nullopt}};

    struct Case {
        const char* name;
        // Held by reference, so the meetings above must outlive the table.
        const Meeting& meeting;
        Segment segment;
        std::string label;
    };
    // The state is compared exactly, so "Assigned" is refused; an empty display name is returned
    // as it is.
    const Case cases[] = {
        {"active speaker", plain, said(ana), "Ana"},
        {"assigned attribution", plain, said(ana, "assigned"), "Ana"},
        {"other attribution", plain, said(ana, "Assigned"), "Unknown speaker"},
        {"unassigned attribution", plain, said(ana, "unassigned"), "Unknown speaker"},
        {"no speaker", plain, said(std::nullopt), "Unknown speaker"},
        {"unknown speaker id", plain, said(nobody), "Unknown speaker"},
        {"empty display name", plain, said(ben), ""},
        {"chain ends at its last speaker", chain, said(ana), "Cat"},
        {"cycle gives up", cycle, said(ana), "Unknown speaker"},
        {"merged into a missing speaker", dangling, said(ana), "Unknown speaker"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(speakerLabel(c.segment, c.meeting), c.label);
    }
}

}  // namespace
