/*
 * Counts the offered meetings and reports the count with the access state, as text or JSON.
 */
#include "Command/Status.h"

#include "Command/Json.h"
#include "Meetings/Enumeration.h"
#include "Meetings/ReadError.h"

namespace OrvaServeCommand {

Answer status(const std::vector<std::string>& words, const Host& host, bool withData) {
    std::size_t count = 0;
    // With access off the store is not read and the count stays 0.
    if (host.accessEnabled) {
        // A count is all the answer needs: no meeting is kept.
        OrvaServeMeetings::PassOptions options;
        options.keep = 0;
        options.cache = host.cache;
        options.now = host.now;
        count = OrvaServeMeetings::pass(host.root, std::nullopt, host.fileManager, options).offered;
    }
    JsonObject object{{"access", host.accessEnabled}, {"meetings", static_cast<std::int64_t>(count)}};

    Answer answer;
    // Other words are ignored rather than refused: "--json x" gives the plain text.
    if (words.size() == 1 && words.front() == "--json") {
        answer.result = Result{jsonText(object), 0};
    } else if (host.accessEnabled) {
        answer.result = Result{"Meeting access: on\nMeetings available: " + std::to_string(count), 0};
    } else {
        answer.result =
            Result{"Meeting access: off\n" + OrvaServeMeetings::ReadError::accessOff().errorDescription(), 0};
    }
    // Moves the object away, so it must follow the JSON text built from it above.
    if (withData) answer.data = std::move(object);
    return answer;
}

}  // namespace OrvaServeCommand
