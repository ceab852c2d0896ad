/*
 * Composes the message once, while the error is constructed, so what() only hands out a pointer to
 * a stored string and has nothing to allocate.
 */
#include "Meetings/ReadError.h"

#include "Meetings/Store.h"

namespace OrvaServeMeetings {

namespace {

std::string describe(ReadError::Case kind, const std::string& id, std::int64_t count) {
    switch (kind) {
    case ReadError::Case::notFound:
        return "No meeting matches \"" + id + "\". Run `" + std::string(toolName) +
               " meet list` to see the ids.";
    case ReadError::Case::ambiguous:
        return "\"" + id + "\" matches " + std::to_string(count) + " meetings. Use more characters of the id.";
    case ReadError::Case::accessOff:
        return "Orvane is not sharing meetings with any agent yet. In Orvane, open Parlane settings > "
               "Integrations and add your agent.";
    case ReadError::Case::noMeetings:
        return "No finished meetings with a transcript were found.";
    }
    return {};
}

}  // namespace

// The members initialize in declaration order, so id_ already holds the moved string when
// describe() runs. It must be given id_, because the parameter id has been moved from by then.
ReadError::ReadError(Case kind, std::string id, std::int64_t count)
    : case_(kind), id_(std::move(id)), count_(count), description_(describe(kind, id_, count)) {}

}  // namespace OrvaServeMeetings
