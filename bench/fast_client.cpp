// lk_fast_client: a stand-in for the Larkspire client, fast enough that the
// file manager, not the client, is what the folder benchmark measures. Built
// on the test suite's fake-peer helpers (tests/support): it announces one Space on the event stream
// as soon as the module subscribes and answers every getFileOverlay with one state, or never
// (--silent). Lines on standard input drive it while it runs:
//   flood N   push N "OverlayUpdate" events for the files of the Space's
//             folder, one file after the other, the state changing on every
//             pass over the folder so that each event is a real change;
//             prints "flooded N <seconds>" once all are written
//   count     prints "answered <getFileOverlay requests answered>"
//   quit      (or end of input) stops
// Usage:
//   lk_fast_client --home HOME --space-id ID --root DIR [--state S] [--silent]
//   lk_fast_client --measure N
// The second form times N getFileOverlay exchanges made one after the other,
// each on its own connection as the module's fetcher makes them, and prints
// the rate. Threads: the server's poll loop and the main thread.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_peer.h"
#include "socket_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// Events written to the stream with one send.
constexpr size_t kEventsPerPush = 1000;

struct Options {
    std::string home;
    std::string root;
    unsigned spaceId = 7;
    unsigned state = 2;
    bool silent = false;
    long measure = 0;
};

bool parse(int argc, char** argv, Options* out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--silent") {
            out->silent = true;
        } else if (arg == "--home" && hasValue) {
            out->home = argv[++i];
        } else if (arg == "--root" && hasValue) {
            out->root = argv[++i];
        } else if (arg == "--space-id" && hasValue) {
            out->spaceId = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--state" && hasValue) {
            out->state = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--measure" && hasValue) {
            out->measure = strtol(argv[++i], nullptr, 10);
        } else {
            return false;
        }
    }
    return out->measure > 0 || (!out->home.empty() && !out->root.empty());
}

// JSON string body of `text`: quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::vector<std::string> filesOf(const std::string& dir) {
    std::vector<std::string> paths;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            paths.push_back(dir + "/" + e->d_name);
        }
        closedir(d);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One exchange as the fetcher makes it: connect, request, read the reply to
// its end (the peer keeps the connection, so "to its end" is the body's
// length), close.
bool exchange(const std::string& socketPath, const std::string& request) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    lktest::makeAddress(socketPath, &addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              lktest::sendAll(fd, request.data(), request.size());
    std::string got;
    while (ok) {
        char buf[1024];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        got.append(buf, static_cast<size_t>(n));
        const size_t head = got.find("\r\n\r\n");
        const size_t length = got.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos &&
            got.size() >= head + 4 + strtoul(got.c_str() + length + 16, nullptr, 10)) {
            break;
        }
    }
    close(fd);
    return ok;
}

// The server: one thread polls the listening socket and every connection and
// answers each request as soon as its header block is in (the module's
// requests have no body). The peer's own loop starts a thread per
// connection, which caps it near 8,000 exchanges a second; this loop uses its
// socket helpers and reply framing and does several times that.
class Server {
  public:
    Server(const Options& opt, const std::string& path) : opt_(opt), path_(path) {
        overlay_ = lktest::httpReply("{\"overlay\":" + std::to_string(opt.state) + "}");
        announce_ = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n" +
                    lktest::sseEvent(
                        "{\"event\":\"SpaceAdded\",\"spaceId\":" + std::to_string(opt.spaceId) +
                        ",\"path\":" + quoted(opt.root) + "}");
        listen_ = lktest::listenAt(path);
        if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        if (listen_ >= 0 && stop_[0] >= 0) thread_ = std::thread(&Server::loop, this);
    }
    ~Server() {
        if (stop_[1] >= 0) {
            char c = 1;
            ssize_t ignored = write(stop_[1], &c, 1);
            (void)ignored;
        }
        if (thread_.joinable()) thread_.join();
        for (auto& c : conns_) close(c.fd);
        if (listen_ >= 0) {
            close(listen_);
            unlink(path_.c_str());
        }
        for (int fd : stop_) {
            if (fd >= 0) close(fd);
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool listening() const { return thread_.joinable(); }
    long answered() const { return answered_.load(); }
    // The open event stream's descriptor, -1 while there is none. Thread: any.
    int stream() const { return stream_.load(); }

  private:
    struct Conn {
        int fd;
        std::string pending;
    };

    void loop() {
        for (;;) {
            std::vector<pollfd> fds;
            fds.push_back({stop_[0], POLLIN, 0});
            fds.push_back({listen_, POLLIN, 0});
            for (auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
            if (lktest::pollRetry(fds.data(), fds.size(), -1) < 0 || fds[0].revents) return;
            std::vector<Conn> kept;
            for (size_t i = 0; i < conns_.size(); ++i) {
                Conn& c = conns_[i];
                if (fds[i + 2].revents == 0 || serveOne(c)) {
                    kept.push_back(std::move(c));
                } else {
                    if (stream_.load() == c.fd) stream_.store(-1);
                    close(c.fd);
                }
            }
            conns_.swap(kept);
            if (fds[1].revents & POLLIN) {
                int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // The request is often there already: answer it without
                // another round of poll.
                Conn c{fd, {}};
                if (fd >= 0 && serveOne(c)) {
                    conns_.push_back(std::move(c));
                } else if (fd >= 0) {
                    close(fd);
                }
            }
        }
    }

    // Reads what is there and answers every complete request; false once
    // the connection has ended.
    bool serveOne(Conn& c) {
        char buf[4096];
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (n <= 0) return false;
        if (c.fd == stream_.load()) return true;  // nothing is read on a stream
        c.pending.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = c.pending.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = c.pending.substr(0, end);
            c.pending.erase(0, end + 4);
            const size_t sp = head.find(' ');
            const std::string target = sp == std::string::npos ? "" : head.substr(sp + 1);
            if (target.compare(0, 4, "/sse") == 0) {
                stream_.store(c.fd);
                return lktest::sendAll(c.fd, announce_.data(), announce_.size());
            }
            if (target.compare(0, 19, "/api/getFileOverlay") == 0) {
                if (opt_.silent) continue;  // the module gives up after its time-out
                answered_.fetch_add(1);
                if (!lktest::sendAll(c.fd, overlay_.data(), overlay_.size())) return false;
            } else {
                const std::string other = target.compare(0, 21, "/api/contextMenuItems") == 0
                                              ? lktest::httpReply("{\"menuItems\":[]}")
                                              : lktest::httpReply("{}", 404, "Not Found");
                if (!lktest::sendAll(c.fd, other.data(), other.size())) return false;
            }
        }
        return true;
    }

    Options opt_;
    std::string path_;
    std::string overlay_;
    std::string announce_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::vector<Conn> conns_;  // the loop thread's only
    std::atomic<int> stream_{-1};
    std::atomic<long> answered_{0};
    std::thread thread_;
};

int measure(long count) {
    const std::string dir = lktest::makeTempDir("lkfast-");
    Options opt;
    opt.root = "/home/user/Team";
    int status = 0;
    {
        Server server(opt, dir + "/client.sock");
        if (!server.listening()) {
            fprintf(stderr, "lk_fast_client: cannot listen\n");
            return 1;
        }
        const std::string request =
            "GET /api/getFileOverlay?spaceId=7&filePath=/Reports/2026/file-00042.txt HTTP/1.1\r\n"
            "Host: localhost\r\nAccept: application/json\r\nContent-Length: 0\r\n\r\n";
        const auto start = Clock::now();
        for (long i = 0; i < count && status == 0; ++i) {
            if (!exchange(dir + "/client.sock", request)) {
                fprintf(stderr, "lk_fast_client: exchange %ld failed\n", i);
                status = 1;
            }
        }
        const double took = secondsSince(start);
        if (status == 0) {
            printf(
                "%ld getFileOverlay exchanges, one connection each, one after the other: "
                "%.3f s, %.0f per second, %.1f us each\n",
                count, took, count / took, took * 1e6 / count);
        }
    }
    rmdir(dir.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, &opt)) {
        fprintf(stderr,
                "usage: lk_fast_client --home HOME --space-id ID --root DIR [--state S] "
                "[--silent]\n       lk_fast_client --measure N\n");
        return 2;
    }
    if (opt.measure > 0) return measure(opt.measure);

    const std::string dir = lktest::makeTempDir("lkfast-");
    Server server(opt, dir + "/client.sock");
    const std::string link = opt.home + "/.larkspire/.shell-extension";
    mkdir((opt.home + "/.larkspire").c_str(), 0700);
    unlink(link.c_str());
    if (!server.listening() || symlink((dir + "/client.sock").c_str(), link.c_str()) != 0) {
        fprintf(stderr, "lk_fast_client: cannot listen at %s\n", link.c_str());
        return 1;
    }
    printf("listening on %s\n", link.c_str());
    fflush(stdout);

    const std::vector<std::string> files = filesOf(opt.root);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        if (line == "count") {
            printf("answered %ld\n", server.answered());
        } else if (line.compare(0, 6, "flood ") == 0 && !files.empty()) {
            const long count = strtol(line.c_str() + 6, nullptr, 10);
            const auto start = Clock::now();
            std::string chunk;
            for (long i = 0; i < count; ++i) {
                const size_t pass = static_cast<size_t>(i) / files.size();
                const unsigned state = pass % 2 == 0 ? 3 : 2;
                chunk += lktest::sseEvent(
                    "{\"event\":\"OverlayUpdate\",\"overlay\":" + std::to_string(state) +
                    ",\"path\":" + quoted(files[static_cast<size_t>(i) % files.size()]) + "}");
                if ((i + 1) % kEventsPerPush == 0 || i + 1 == count) {
                    const int fd = server.stream();
                    if (fd < 0 || !lktest::sendAll(fd, chunk.data(), chunk.size())) break;
                    chunk.clear();
                }
            }
            printf("flooded %ld %.3f\n", count, secondsSince(start));
        } else {
            printf("unknown command\n");
        }
        fflush(stdout);
    }
    unlink(link.c_str());
    return 0;
}
