#include "Command/Status.h"

#include "Command/Json.h"
#include "Meetings/Enumeration.h"

namespace OrvaServeCommand {

Result status(const std::vector<std::string>& words, bool accessEnabled, const std::string& root,
              const OrvaServePlatform::FileManager& fileManager) {
    const std::size_t count =
        accessEnabled ? OrvaServeMeetings::offeredMeetings(root, std::nullopt, fileManager).size() : 0;

    if (words.size() == 1 && words.front() == "--json") {
        try {
            return Result{jsonText(JsonObject{{"access", accessEnabled},
                                              {"meetings", static_cast<std::int64_t>(count)}}),
                          0};
        } catch (const std::exception&) {
            return Result{"{}", 0};
        }
    }
    if (accessEnabled) return Result{"Meeting access: on\nMeetings available: " + std::to_string(count), 0};
    return Result{"Meeting access: off\n" + OrvaServeMeetings::ReadError::accessOff().errorDescription(), 0};
}

}  // namespace OrvaServeCommand
