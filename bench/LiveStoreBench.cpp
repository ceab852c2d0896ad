// Times a long-lived MCP server on a store that lives: a recording writing beside the meetings,
// a session file behind a link, and several servers sharing a small limit on file watches with
// the user's other programs. Prints one line per measure, "name value", for scripts/bench.sh.
//
//   ov-serve-live-bench SERVER recording [--calls N] [--seconds S]
//       repeated list_meetings while one meeting folder's audio is appended every 20 ms
//       (recording-list, ms), then the CPU an idle subscriptions/listen takes meanwhile
//       (idle-listen-cpu, percent)
//   ov-serve-live-bench SERVER linked [--calls N]
//       repeated list_meetings with the newest folder's session file a link (linked-list, ms);
//       the link is undone afterwards
//   ov-serve-live-bench SERVER share [--servers N] [--calls N]
//       N servers on the store; then how many of 1,000 watches another program can add
//       (other-program-watches), each server's repeated list_meetings (share-list-K, ms), and a
//       bare identity check (stat) of the session files past one server's share
//       (stat-unwatched, ms; the share as unwatched-folders)
//
// The server inherits this program's environment (HOME and the like choose the store).

#include "StdioServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A server over its standard streams, past its handshake.
class Server : public bench::StdioServer {
public:
    explicit Server(const std::string& path) : StdioServer(path) {
        answer(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
               R"("clientInfo":{"name":"bench","version":"1"}}})");
        call(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", false);
    }
};

const std::string listMeetings =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median milliseconds of `calls` list_meetings calls.
double listTime(Server& server, int calls) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = server.answer(listMeetings);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply.find("\"result\"") == std::string::npos) throw std::runtime_error("not a result: " + reply.substr(0, 200));
    }
    return median(times);
}

// The CPU time the process has used, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i >= 12) ticks += std::strtod(field.c_str(), nullptr);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string storeOf() {
    const char* home = std::getenv("HOME");
    if (!home) throw std::runtime_error("HOME must name the store's home");
    return std::string(home) + "/.local/share/Orvane/Meetings";
}

// The store's meeting folders (those with a session file), by name.
std::vector<std::string> folders(const std::string& store) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store)) {
        if (entry.is_directory() && fs::exists(entry.path() / "session.json")) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

int option(int argc, char** argv, const char* name, int otherwise) {
    for (int i = 3; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return otherwise;
}

void recording(const std::string& path, int calls, int seconds) {
    const std::vector<std::string> all = folders(storeOf());
    const std::string audio = all.back() + "/audio.m4a";
    Server server(path);
    listTime(server, 3);
    // The app writing a recording's audio beside its session file, every 20 ms.
    std::atomic<bool> going{true};
    std::thread writer([&] {
        std::ofstream out(audio, std::ios::app | std::ios::binary);
        const std::string chunk(3200, 'a');
        while (going) {
            out << chunk << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("recording-list %.3f\n", listTime(server, calls));
    std::fflush(stdout);
    server.call(R"({"jsonrpc":"2.0","id":"idle","method":"subscriptions/listen","params":{"_meta":{)"
                R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}},)"
                R"("notifications":{"resourcesListChanged":true,"resourceSubscriptions":["orvane://meetings/latest"]}}})",
                false);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double before = cpuSeconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = cpuSeconds(server.pid()) - before;
    std::printf("idle-listen-cpu %.2f\n", 100 * used / seconds);
    going = false;
    writer.join();
    fs::remove(audio);
}

void linked(const std::string& path, int calls) {
    const std::string folder = folders(storeOf()).back();
    const std::string session = folder + "/session.json";
    const std::string target = folder + "/.session-target.json";
    fs::rename(session, target);
    fs::create_symlink(target, session);
    // Undone whatever happens, so that the store is what the other benchmarks expect.
    struct Undo {
        std::string session, target;
        ~Undo() {
            std::error_code error;
            fs::remove(session, error);
            fs::rename(target, session, error);
        }
    } undo{session, target};
    Server server(path);
    listTime(server, 3);
    std::printf("linked-list %.3f\n", listTime(server, calls));
}

void share(const std::string& path, int count, int calls) {
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < count; ++i) {
        servers.push_back(std::make_unique<Server>(path));
        // The second call watches what the first found to be the most recent meetings.
        listTime(*servers.back(), 3);
    }
    // Another program of the same user asks for 1,000 watches on folders of its own.
    const fs::path scratch = fs::temp_directory_path() / ("ov-serve-live-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    const int other = ::inotify_init1(IN_CLOEXEC);
    int added = 0;
    for (int i = 0; i < 1000; ++i) {
        const fs::path folder = scratch / std::to_string(i);
        fs::create_directory(folder);
        if (::inotify_add_watch(other, folder.c_str(), IN_CREATE) >= 0) ++added;
    }
    ::close(other);
    fs::remove_all(scratch);
    std::printf("other-program-watches %d\n", added);
    for (int i = 0; i < count; ++i) std::printf("share-list-%d %.3f\n", i + 1, listTime(*servers[static_cast<std::size_t>(i)], calls));

    // What a server checks on every call beside what it watches: the session file of each
    // folder past its share, the oldest ones.
    std::size_t limit = static_cast<std::size_t>(-1);
    for (const char* file : {"/proc/sys/fs/inotify/max_user_watches", "/proc/sys/user/max_inotify_watches"}) {
        std::ifstream in(file);
        std::size_t value = 0;
        if (in >> value) limit = std::min(limit, value);
    }
    const std::vector<std::string> all = folders(storeOf());
    // The server watches a sixth of the limit.
    const std::size_t unwatched = all.size() > limit / 6 ? all.size() - limit / 6 : 0;
    std::vector<std::string> sessions;
    for (std::size_t i = 0; i < unwatched; ++i) sessions.push_back(all[i] + "/session.json");
    std::vector<double> times;
    for (int round = 0; round < std::max(calls / 4, 5); ++round) {
        const auto start = std::chrono::steady_clock::now();
        struct stat status {};
        for (const std::string& session : sessions) ::stat(session.c_str(), &status);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("unwatched-folders %zu\nstat-unwatched %.3f\n", unwatched, median(times));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SERVER recording|linked|share [--calls N] [--seconds S] [--servers N]\n", argv[0]);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::string path = argv[1];
    const std::string scenario = argv[2];
    const int calls = option(argc, argv, "--calls", 100);
    try {
        if (scenario == "recording") recording(path, calls, option(argc, argv, "--seconds", 10));
        else if (scenario == "linked") linked(path, calls);
        else if (scenario == "share") share(path, option(argc, argv, "--servers", 3), calls);
        else throw std::runtime_error("unknown scenario " + scenario);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ov-serve-live-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
