// A small static file server for the download benchmark: the kernel copies
// every body straight from the page cache to the socket (sendfile), so the
// server costs next to nothing beside what it serves. Listens on 127.0.0.1
// only, on a port the system picks, and prints that port as its first line.
//
// Usage: bench_server ROOT [BYTES_PER_SECOND]
// With a rate, every body is paced to it (in pieces of 64 KiB), as a remote
// host would be.
//
// One thread per connection; HTTP/1.1 keeps the connection for the next
// request, HTTP/1.0 closes it after the body. Only GET of a file below ROOT.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

std::string g_root;
long long g_rate = 0;

bool sendAll(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Sends `length` bytes of `file`, paced to the rate when there is one.
bool sendBody(int fd, int file, long long length)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    off_t offset = 0;
    while (offset < length) {
        long long piece = length - offset;
        if (g_rate > 0) {
            piece = std::min<long long>(piece, 64 * 1024);
            // The time at which everything sent so far is due at the rate.
            const auto due = start + std::chrono::nanoseconds(offset * 1000000000LL / g_rate);
            std::this_thread::sleep_until(due);
        }
        const ssize_t n = ::sendfile(fd, file, &offset, size_t(piece));
        if (n <= 0)
            return false;
    }
    return true;
}

// Percent-decodes a request path.
std::string decoded(const std::string &path)
{
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size()) {
            out += char(std::strtol(path.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// Answers one request; false when the connection is to be closed.
bool answer(int fd, const std::string &head)
{
    const size_t firstSpace = head.find(' ');
    const size_t secondSpace = head.find(' ', firstSpace + 1);
    const size_t lineEnd = head.find("\r\n");
    if (firstSpace == std::string::npos || secondSpace == std::string::npos || secondSpace > lineEnd)
        return false;
    const std::string method = head.substr(0, firstSpace);
    std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::string version = head.substr(secondSpace + 1, lineEnd - secondSpace - 1);
    const bool keepAlive = version == "HTTP/1.1" && head.find("\r\nConnection: close") == std::string::npos;
    if (const size_t query = target.find('?'); query != std::string::npos)
        target.resize(query);
    const std::string path = decoded(target);

    int file = -1;
    struct stat info{};
    if (method == "GET" && path.find("..") == std::string::npos) {
        file = ::open((g_root + path).c_str(), O_RDONLY | O_CLOEXEC);
        if (file >= 0 && (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(file);
            file = -1;
        }
    }
    const char *connection = keepAlive ? "keep-alive" : "close";
    if (file < 0) {
        sendAll(fd, version + " 404 Not Found\r\nContent-Length: 0\r\nConnection: " + connection + "\r\n\r\n");
        return keepAlive;
    }
    const bool sent = sendAll(fd, version + " 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                                      + std::to_string(info.st_size) + "\r\nConnection: " + connection + "\r\n\r\n")
                      && sendBody(fd, file, info.st_size);
    ::close(file);
    return sent && keepAlive;
}

void serve(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending;
    char buffer[8192];
    while (true) {
        const size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            const std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            if (!answer(fd, head))
                break;
            continue;
        }
        if (pending.size() > 65536)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
    }
    ::close(fd);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [BYTES_PER_SECOND]\n", argv[0]);
        return 2;
    }
    // Goes with the benchmark, also when that is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    g_root = argv[1];
    if (argc > 2)
        g_rate = std::atoll(argv[2]);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 512) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("bench_server");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::thread(serve, fd).detach();
    }
}
