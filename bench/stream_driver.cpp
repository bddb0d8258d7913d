// A syslog sender over TCP or TLS for the stream benchmark: N connections to 127.0.0.1:PORT,
// each on a thread of its own, send COUNT numbered RFC 3164 messages in all, octet counted,
// as fast as the server takes them. Prints the seconds the sending took.
//
//   stream_driver --port 1514 [--tls] [--connections 100] [--count 1000000] [--size 120]
//                 [--tag RUN1]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    int port = 1514;
    bool tls = false;
    int connections = 1;
    long count = 1000000;
    int size = 120;
    std::string tag = "bench";
};

std::atomic<bool> g_failed = false;

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("connect");
        ::close(fd);
        return -1;
    }
    return fd;
}

// The messages first..first+count of one connection, sent in blocks of about 64 KiB.
void Send(const Options& options, SSL_CTX* context, long first, long count) {
    const int fd = Connect(options.port);
    if (fd < 0) {
        g_failed = true;
        return;
    }
    SSL* ssl = nullptr;
    if (context != nullptr) {
        ssl = ::SSL_new(context);
        ::SSL_set_fd(ssl, fd);
        if (::SSL_connect(ssl) != 1) {
            ::ERR_print_errors_fp(stderr);
            g_failed = true;
            ::SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    std::string block;
    const auto flush = [&] {
        std::size_t done = 0;
        while (done < block.size()) {
            const long n =
                ssl != nullptr
                    ? ::SSL_write(ssl, block.data() + done, static_cast<int>(block.size() - done))
                    : ::send(fd, block.data() + done, block.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                std::perror("send");
                g_failed = true;
                return;
            }
            done += static_cast<std::size_t>(n);
        }
        block.clear();
    };
    char message[4096];
    for (long i = first; i < first + count && !g_failed; ++i) {
        int length = std::snprintf(message, sizeof message, "<13>Jan  5 12:00:00 bench %s seq %ld ",
                                   options.tag.c_str(), i);
        while (length < options.size) {
            message[length++] = 'x';
        }
        block += std::to_string(length);
        block += ' ';
        block.append(message, static_cast<std::size_t>(length));
        if (block.size() >= 64 * 1024) {
            flush();
        }
    }
    flush();
    if (ssl != nullptr) {
        ::SSL_shutdown(ssl);
    }
    // Reads until the server closes: a close with unread bytes (a TLS 1.3 session ticket) would
    // reset the connection and cost the server what it had not read yet.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {
    }
    ::SSL_free(ssl);
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--port") {
            options.port = std::atoi(next().c_str());
        } else if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--connections") {
            options.connections = std::max(1, std::atoi(next().c_str()));
        } else if (arg == "--count") {
            options.count = std::atol(next().c_str());
        } else if (arg == "--size") {
            options.size = std::atoi(next().c_str());
        } else if (arg == "--tag") {
            options.tag = next();
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    SSL_CTX* context = nullptr;
    if (options.tls) {
        context = ::SSL_CTX_new(::TLS_client_method());
        ::SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    const long each = options.count / options.connections;
    for (int c = 0; c < options.connections; ++c) {
        const long first = c * each;
        const long count = c + 1 == options.connections ? options.count - first : each;
        threads.emplace_back(
            [&options, context, first, count] { Send(options, context, first, count); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sent=%ld connections=%d seconds=%.3f\n", options.count, options.connections,
                seconds);
    ::SSL_CTX_free(context);
    return g_failed ? 1 : 0;
}
