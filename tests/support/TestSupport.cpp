/*
 * Builds the fixtures a test needs (temporary folders, session files, property lists, meeting
 * records) and runs programs or callbacks in child processes. Meetings put together with the small
 * builders become JSON text, which is written below a root folder for the code under test to read.
 * A program run goes through one spawn helper, then a poll loop that drains its streams under a
 * deadline, then a wait that collects its status. The mount-namespace helper forks instead of
 * spawning, and brings its result back as text over a pipe.
 */
#include "TestSupport.h"

#include <cctz/civil_time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace TestSupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ov-serve-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and the path is stored
    // only after the folder exists.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error-code overload reports a failed removal through `ignored`; the other one would
    // throw out of a destructor, which ends the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void makeDirectories(const std::string& path) { fs::create_directories(path); }

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a test that
// must tell them apart has to check for existence itself.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// `home` is declared before `real_` and so is initialised first. `real_` must therefore read the
// member `home`, because the parameter has already been moved from.
TestFileManager::TestFileManager(std::string homePath)
    : home(std::move(homePath)), real_(OrvaServePlatform::HostEnvironment{home, std::nullopt, std::nullopt, "UTC"}) {}

std::optional<std::vector<std::string>> TestFileManager::contentsOfDirectory(const std::string& directory,
                                                                             bool includeHidden) const {
    return real_.contentsOfDirectory(directory, includeHidden);
}

bool TestFileManager::readRegularFile(const std::string& path, std::string& into, std::size_t maxBytes) const {
    return real_.readRegularFile(path, into, maxBytes);
}

std::optional<std::string> TestFileManager::destinationOfSymbolicLink(const std::string& path) const {
    // A listed path is answered from the map even when its value is nullopt, so a test can make a
    // real link look like no link at all.
    if (auto found = links.find(path); found != links.end()) return found->second;
    return real_.destinationOfSymbolicLink(path);
}

// Each object's start is noted before its bytes are appended. With objects of 3 and 2 bytes, the
// offsets are 8 and 11 (the header takes 8) and the table starts at 13. Offsets, object count and
// table position each go into a single byte, so the header and objects together must stay below
// 256 bytes.
std::string binaryPropertyList(const std::vector<std::string>& objects) {
    std::string out = "bplist00";
    std::string offsets;
    for (const std::string& object : objects) {
        offsets.push_back(static_cast<char>(out.size()));
        out += object;
    }
    const std::size_t tableOffset = out.size();
    out += offsets;
    // The zeros left in the trailer matter too: the wider numbers are big-endian, so only their
    // last byte is set, and the top object's index stays 0.
    std::string trailer(32, '\0');
    trailer[6] = 1;  // offset width
    trailer[7] = 1;  // reference width
    trailer[15] = static_cast<char>(objects.size());
    trailer[31] = static_cast<char>(tableOffset);
    return out + trailer;
}

OrvaServeMeetings::Uuid uuid(const std::string& text) {
    auto parsed = OrvaServeMeetings::Uuid::parse(text);
    if (!parsed) throw std::invalid_argument("bad uuid in test: " + text);
    return *parsed;
}

// The civil time is read as UTC, so the result does not depend on the machine's zone. Out-of-range
// fields are normalised by cctz: month 13 becomes January of the next year.
OrvaServeMeetings::Date utc(int year, int month, int day, int hour, int minute, int second) {
    const auto instant = cctz::convert(cctz::civil_second(year, month, day, hour, minute, second), cctz::utc_time_zone());
    return OrvaServeMeetings::Date::fromUnix(static_cast<double>(instant.time_since_epoch().count()));
}

OrvaServeMeetings::Segment segment(double start, double end, const std::string& text,
                                   std::optional<OrvaServeMeetings::Uuid> speaker) {
    OrvaServeMeetings::Segment s;
    // Seconds become thousandths and anything finer is cut off, not rounded: 1.5 gives 1500 over
    // 1000.
    s.start = {static_cast<std::int64_t>(start * 1000), 1000};
    s.end = {static_cast<std::int64_t>(end * 1000), 1000};
    s.text = text;
    s.speakerID = speaker;
    return s;
}

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Bytes are taken as unsigned so that those of multi-byte UTF-8 characters, 0x80 and up, do
    // not look negative, fall under the 0x20 test and get escaped. They are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string dateText(OrvaServeMeetings::Date date) {
    // The cast drops any fraction of a second, so a date with one does not survive a round trip
    // through the session file.
    const auto seconds = static_cast<std::int64_t>(date.unixSeconds());
    // Whole seconds, not the clock's nanoseconds, so that any year a test names fits.
    const std::chrono::time_point<std::chrono::system_clock, cctz::seconds> instant{cctz::seconds(seconds)};
    const auto civil = cctz::convert(instant, cctz::utc_time_zone());
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(civil.year()), civil.month(),
                  civil.day(), civil.hour(), civil.minute(), civil.second());
    return buffer;
}

std::string mediaTime(const OrvaServeMeetings::MediaTime& time) {
    return "{\"value\":" + std::to_string(time.value) + ",\"timescale\":" + std::to_string(time.timescale) + "}";
}

}  // namespace

std::string sessionJson(const OrvaServeMeetings::Meeting& meeting) {
    std::string out = "{\"id\":" + quoted(meeting.id.text()) + ",\"title\":" + quoted(meeting.title) +
                      ",\"languageCode\":" + quoted(meeting.languageCode) + ",\"startedAt\":" +
                      quoted(dateText(meeting.startedAt));
    // An absent optional leaves its key out altogether, here and for speakers and segments; null
    // is never written.
    if (meeting.endedAt) out += ",\"endedAt\":" + quoted(dateText(*meeting.endedAt));
    out += ",\"state\":" + quoted(meeting.state) + ",\"speakers\":[";
    for (std::size_t i = 0; i < meeting.speakers.size(); ++i) {
        const auto& speaker = meeting.speakers[i];
        if (i) out += ",";
        out += "{\"id\":" + quoted(speaker.id.text()) + ",\"displayName\":" + quoted(speaker.displayName) +
               ",\"isLocalUser\":" + (speaker.isLocalUser ? "true" : "false");
        if (speaker.mergedIntoSpeakerID) out += ",\"mergedIntoSpeakerID\":" + quoted(speaker.mergedIntoSpeakerID->text());
        out += "}";
    }
    out += "],\"transcriptSegments\":[";
    for (std::size_t i = 0; i < meeting.transcriptSegments.size(); ++i) {
        const auto& s = meeting.transcriptSegments[i];
        if (i) out += ",";
        out += "{\"start\":" + mediaTime(s.start) + ",\"end\":" + mediaTime(s.end) + ",\"text\":" + quoted(s.text);
        if (s.speakerID) out += ",\"speakerID\":" + quoted(s.speakerID->text());
        // Tests whether the optional is set, not its value, so an explicit false is written and
        // stays distinct from an absent key.
        if (s.isLikelyEcho) out += std::string(",\"isLikelyEcho\":") + (*s.isLikelyEcho ? "true" : "false");
        if (s.attributionState) out += ",\"attributionState\":" + quoted(*s.attributionState);
        out += "}";
    }
    return out + "]}";
}

std::string writeSession(const std::string& root, const std::string& folder, const OrvaServeMeetings::Meeting& meeting) {
    const std::string directory = root + "/" + folder;
    writeFile(directory + "/session.json", sessionJson(meeting));
    return directory;
}

}  // namespace TestSupport

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace TestSupport {

int spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, const posix_spawn_file_actions_t& actions,
                 pid_t& pid) {
    // The child starts with default signal handling whatever the test runner set, so that a
    // closed pipe ends it the way it would end under a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The two signal sets take effect only through these flags. The mask needs resetting as well,
    // because a blocked signal stays blocked across exec.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argvStorage{program};
    argvStorage.insert(argvStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once the vector of strings is complete, since a later insertion
    // could move the strings and leave the pointers dangling. The environment below follows the
    // same order.
    for (auto& a : argvStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage;
    for (const auto& [key, value] : environment) envStorage.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The program is used as a path, with no search through PATH. Failure comes back as an error
    // number in the return value, not through errno.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment, const Output& output,
                         std::chrono::seconds limit) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies dup2 makes at 1
    // and 2 lack that flag and remain open there.
    if (pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const bool piped = output.kind == Output::Kind::capture || output.kind == Output::Kind::partialReader;
    if (piped && pipe2(outPipe, O_CLOEXEC) != 0) {
        close(errPipe[0]);
        close(errPipe[1]);
        throw std::runtime_error("pipe");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (piped) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    } else if (output.kind == Output::Kind::closed) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    const int spawned = spawnProgram(program, arguments, environment, actions, pid);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or the reads below would never see end of file.
    close(errPipe[1]);
    if (piped) close(outPipe[1]);
    if (spawned != 0) {
        close(errPipe[0]);
        if (piped) close(outPipe[0]);
        throw std::runtime_error("cannot start " + program);
    }

    ProcessResult result;
    // poll skips negative descriptors, so -1 stands both for a stream that is not piped and,
    // later, for one that is finished.
    pollfd fds[2] = {{piped ? outPipe[0] : -1, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    const auto stillOpen = [&] { return fds[0].fd >= 0 || fds[1].fd >= 0; };
    while (stillOpen()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.killed = true;
            break;
        }
        // The timeout is whatever remains of the limit, so a silent child wakes the loop at the
        // deadline, and the next pass kills it.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::size_t want = sizeof buffer;
            if (i == 0 && output.kind == Output::Kind::partialReader)
                want = std::min(want, output.readBytes - result.out.size());
            const ssize_t n = want == 0 ? 0 : read(fds[i].fd, buffer, want);
            if (n > 0) sinks[i]->append(buffer, static_cast<std::size_t>(n));
            // The partial reader goes away once it has its bytes, with the writer still writing.
            const bool readerDone =
                i == 0 && output.kind == Output::Kind::partialReader && result.out.size() >= output.readBytes;
            if (n <= 0 || readerDone) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    // Once both streams are closed the child can still hang; wait for it within the bound too.
    int status = 0;
    // Polls with WNOHANG every millisecond until the deadline. After a kill the wait may block,
    // since SIGKILL cannot be caught or ignored.
    for (;;) {
        const pid_t done = waitpid(pid, &status, result.killed ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            result.killed = true;
        } else {
            usleep(1000);
        }
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace TestSupport

#include <sched.h>
#include <sys/mount.h>

namespace TestSupport {

namespace {

// The text goes out in one write because the kernel takes an ID map only as a single write; a
// short write counts as failure.
bool writeWhole(const std::string& path, const std::string& text) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool written = ::write(descriptor, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(descriptor);
    return written;
}

}  // namespace

std::optional<std::string> inPrivateMountNamespace(const std::function<std::string()>& work) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    // Both IDs are read before the fork, since inside a new user namespace without a map they
    // would no longer show the real ones.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // `work` runs on the child's copy of memory: variables it changes keep their old values in the
    // caller, and only the returned text comes back.
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(ends[0]);
        // Root makes a mount namespace alone; anyone else maps itself to root in a new user
        // namespace first. 77: no namespace could be made.
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
            // An unprivileged process may write its group map only after setgroups is denied. Each
            // map line then reads inside ID, outside ID, count: "0 1000 1" makes user 1000 root
            // inside.
            writeWhole("/proc/self/setgroups", "deny");
            if (!writeWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !writeWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                ::_exit(77);
        }
        // Nothing mounted here reaches the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        std::string said;
        try {
            said = work();
        } catch (const std::exception& error) {
            said = std::string("threw: ") + error.what();
        }
        const bool written = ::write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string said;
    char chunk[4096];
    // Reads to end of file before waiting: a child whose text is larger than the pipe holds blocks
    // in write until it is drained, so waiting first would deadlock.
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        said.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    // The suffix makes the text non-empty, so a crashed child cannot pass for `work` having found
    // nothing wrong.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return said + " (the namespace's process failed)";
    return said;
}

}  // namespace TestSupport
