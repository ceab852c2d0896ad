#pragma once
// The store's error, with the fixed text the user sees for each case.

#include <cstdint>
#include <exception>
#include <string>

namespace OrvaServeMeetings {

// The store's error; its description is the whole user-facing message.
class ReadError : public std::exception {
public:
    enum class Case { notFound, ambiguous, accessOff, noMeetings };

    static ReadError notFound(std::string id) { return ReadError(Case::notFound, std::move(id), 0); }
    static ReadError ambiguous(std::string id, std::int64_t count) {
        return ReadError(Case::ambiguous, std::move(id), count);
    }
    static ReadError accessOff() { return ReadError(Case::accessOff, {}, 0); }
    static ReadError noMeetings() { return ReadError(Case::noMeetings, {}, 0); }

    Case kind() const { return case_; }
    const std::string& id() const { return id_; }
    std::int64_t count() const { return count_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const ReadError& other) const {
        return case_ == other.case_ && id_ == other.id_ && count_ == other.count_;
    }

private:
    ReadError(Case kind, std::string id, std::int64_t count);
    Case case_;
    std::string id_;
    std::int64_t count_;
    std::string description_;
};

}  // namespace OrvaServeMeetings
