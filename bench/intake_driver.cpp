// Intake benchmark: a forked sender floods the syslog server over loopback at fixed rates and at
// full speed; in this process the server's listener and the receiver threads take every
// datagram through the receive queue to a counting processor. Reports loss, kernel drops and
// the CPU time per message of the receiving threads (the sender's CPU is its own process's).
//
//   intake_driver [--count N] [--rates R1,R2,...] [--size BYTES] [--processor P]
//
// P is "count" (a counting processor only), "root" (the real filter engine with no rules and
// automatic windows off: every message becomes a row of the root logger window) or "savefile"
// (the real filter engine with one "Save to Log File" rule that takes every message).
//
// A rate of 0 means full speed. Only 127.0.0.1 is ever addressed; every run ends by itself.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Diagnostics.h"
#include "core/RecordLists.h"
#include "core/Settings.h"
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/UserInteraction.h"
#include "processing/FilterEngine.h"
#include "processing/FilterLogWriter.h"
#include "processing/ReceiverThreads.h"
#include "syslog/SyslogServer.h"

#include "EngineRig.h"

namespace {

using namespace corvane;
using Steady = std::chrono::steady_clock;

struct Options {
    std::uint64_t count = 2'000'000;
    std::vector<std::uint64_t> rates = {100'000, 200'000, 300'000, 400'000, 500'000, 0};
    std::size_t size = 120;
    std::string processor = "count";
};

constexpr const char* kPrefix = "<134>Dec 15 10:00:00 host01 app[123]: message number ";
constexpr std::size_t kDigits = 7;
constexpr std::size_t kPacedBatch = 16;
constexpr std::size_t kFullBatch = 64;

// ---- sender (forked child) ----------------------------------------------------------------

void WriteNumber(char* at, std::uint64_t value) {
    for (std::size_t i = kDigits; i-- > 0;) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

std::uint64_t Nanoseconds(const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(t.tv_nsec);
}

// Sends count datagrams numbered from 1 to 127.0.0.1:port at the rate (0: as fast as it can).
// Returns how many the kernel accepted. Gives up after maxSeconds.
std::uint64_t RunSender(std::uint16_t port, const Options& options, std::uint64_t rate,
                        double maxSeconds) {
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return 0;
    }
    const std::size_t batch = rate == 0 ? kFullBatch : kPacedBatch;
    const std::size_t prefixLength = std::strlen(kPrefix);
    const std::size_t size = std::max(options.size, prefixLength + kDigits + 1);
    std::vector<char> buffers(batch * size, 'x');
    std::vector<iovec> vectors(batch);
    std::vector<mmsghdr> headers(batch);
    for (std::size_t i = 0; i < batch; ++i) {
        char* buffer = buffers.data() + i * size;
        std::memcpy(buffer, kPrefix, prefixLength);
        buffer[prefixLength + kDigits] = ' ';
        vectors[i] = {buffer, size};
        headers[i] = {};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
    }

    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const std::uint64_t startNs = Nanoseconds(start);
    const auto deadlineNs = startNs + static_cast<std::uint64_t>(maxSeconds * 1e9);
    std::uint64_t sent = 0;
    while (sent < options.count) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (Nanoseconds(now) > deadlineNs) {
            break;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(batch, options.count - sent));
        if (rate != 0) {
            // Sleep until the last datagram of this batch is due.
            const std::uint64_t dueNs = startNs + (sent + n) * 1'000'000'000ull / rate;
            if (dueNs > Nanoseconds(now)) {
                const timespec due{static_cast<time_t>(dueNs / 1'000'000'000ull),
                                   static_cast<long>(dueNs % 1'000'000'000ull)};
                ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            }
        }
        for (std::size_t i = 0; i < n; ++i) {
            WriteNumber(buffers.data() + i * size + prefixLength, sent + i + 1);
        }
        const int done = ::sendmmsg(fd, headers.data(), static_cast<unsigned>(n), 0);
        if (done > 0) {
            sent += static_cast<std::uint64_t>(done);
        } else if (errno != EINTR && errno != ENOBUFS && errno != EAGAIN) {
            break;
        }
    }
    ::close(fd);
    return sent;
}

// ---- receiving side -------------------------------------------------------------------------

// Counts messages and checks that the numbers come in sending order (transport-only runs).
class CountingProcessor final : public processing::MessageProcessor {
  public:
    void ProcessMessage(const syslog::TIdSysLogMessage& message) override {
        const std::string& text = message.Msg.Text;
        const std::size_t at = text.find("number ");
        std::uint64_t number = 0;
        if (at != std::string::npos && message.Pri() == 134) {
            for (std::size_t i = at + 7; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
                number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
            }
        } else {
            ++m_undecoded;
        }
        if (number <= m_last) {
            ++m_outOfOrder;
        }
        m_last = number;
    }
    std::uint64_t OutOfOrder() const { return m_outOfOrder; }
    std::uint64_t Undecoded() const { return m_undecoded; }

  private:
    std::uint64_t m_last = 0;
    std::uint64_t m_outOfOrder = 0;
    std::uint64_t m_undecoded = 0;
};

// Line ends in every file of the directory.
std::uint64_t CountLines(const std::string& dir) {
    std::uint64_t lines = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(d)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream in(dir + "/" + entry->d_name, std::ios::binary);
            std::string chunk(1 << 16, '\0');
            while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
                   in.gcount() > 0) {
                lines += static_cast<std::uint64_t>(
                    std::count(chunk.begin(), chunk.begin() + in.gcount(), '\n'));
            }
        }
        ::closedir(d);
    }
    return lines;
}

std::uint64_t ProcessCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull +
               static_cast<std::uint64_t>(t.tv_usec) * 1000ull;
    };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

struct ThreadCpu {
    std::uint64_t ns = 0;      // time on a CPU
    std::uint64_t slices = 0;  // voluntary context switches: one per sleep and wake-up
};

// The CPU use of each thread of this process but the main one, by thread name and id.
std::map<std::string, ThreadCpu> ThreadCpuNs() {
    std::map<std::string, ThreadCpu> result;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return result;
    }
    const std::string self = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) {
            continue;
        }
        std::ifstream schedstat("/proc/self/task/" + tid + "/schedstat");
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::ifstream status("/proc/self/task/" + tid + "/status");
        ThreadCpu cpu;
        std::string name;
        schedstat >> cpu.ns;
        std::getline(comm, name);
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                cpu.slices = std::strtoull(line.c_str() + 24, nullptr, 10);
            }
        }
        result[name + "/" + tid] = cpu;
    }
    ::closedir(dir);
    return result;
}

struct RunResult {
    std::uint64_t rate = 0;
    std::uint64_t sent = 0;
    std::uint64_t processed = 0;
    double seconds = 0;
    std::uint64_t kernelDrops = 0;
    std::uint64_t outOfOrder = 0;
    std::uint64_t undecoded = 0;
    bool orderChecked = false;  // transport-only runs check the order of the numbers
    double cpuUsPerMessage = 0;
    double listenerUsPerMessage = 0;
    double receiverUsPerMessage = 0;
    double senderUsPerMessage = 0;
    double listenerWakesPerThousand = 0;
    double receiverWakesPerThousand = 0;
    int receiveBuffer = 0;
    std::uint64_t linesWritten = 0;
};

RunResult Run(const Options& options, std::uint64_t rate) {
    RunResult result;
    result.rate = rate;
    const double maxSeconds =
        rate == 0 ? 60.0 : 30.0 + 2.0 * static_cast<double>(options.count) / rate;

    int toChild[2];
    int fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    // Fork while this process has no other thread, so the child inherits no held lock.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        std::uint16_t port = 0;
        std::uint64_t sent = 0;
        if (::read(toChild[0], &port, sizeof port) == sizeof port && port != 0) {
            sent = RunSender(port, options, rate, maxSeconds);
        }
        [[maybe_unused]] const ssize_t w = ::write(fromChild[1], &sent, sizeof sent);
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);

    platform::SystemClock clock;
    platform::RecordingEventLog eventLog;
    platform::ConsoleInteraction interaction;
    core::Diagnostics diagnostics("/tmp/", clock, eventLog, interaction);
    CountingProcessor processor;

    // "count": the transport alone, a server and receiver threads around a counting processor.
    // Otherwise the program's own runtime with the real engine.
    std::unique_ptr<bench::EngineRig> rig;
    std::unique_ptr<processing::ReceiveQueue> queue;
    std::unique_ptr<processing::ReceiverThreads> ownThreads;
    std::unique_ptr<syslog::TIdSyslogServer> ownServer;
    processing::ReceiverThreads* threadsPtr = nullptr;
    syslog::TIdSyslogServer* serverPtr = nullptr;
    std::string logDir;
    std::string error;
    if (options.processor == "count") {
        queue = std::make_unique<processing::ReceiveQueue>();
        ownThreads =
            std::make_unique<processing::ReceiverThreads>(*queue, processor, diagnostics, "intake");
        ownServer = std::make_unique<syslog::TIdSyslogServer>(diagnostics, clock, 0);
        threadsPtr = ownThreads.get();
        serverPtr = ownServer.get();
        threadsPtr->Start();
        error = serverPtr->Activate(
            [&](syslog::TIdSysLogMessage&& message) { threadsPtr->Append(std::move(message)); },
            [&] { threadsPtr->Signal(); });
    } else {
        rig = std::make_unique<bench::EngineRig>(clock);
        if (options.processor == "savefile") {
            logDir = rig->dir.path + "logs";
            rig->AddRule([&logDir](core::TFilterRecord& rule) {
                rule.MatchText.Set("number");
                rule.PerformFunction = core::PerformSaveToLogFile;
                rule.StopIfFound = true;
                rule.SplitLog = core::SplitDay;
                rule.LogFileDir.Set(logDir);
            });
        }
        threadsPtr = &rig->runtime.Receiver();
        serverPtr = &rig->runtime.Server();
        threadsPtr->Start();
        error = rig->runtime.StartServer().Message();
    }
    processing::ReceiverThreads& threads = *threadsPtr;
    syslog::TIdSyslogServer& server = *serverPtr;
    const std::uint16_t port = error.empty() ? server.BoundPort() : 0;
    if (!error.empty()) {
        std::fprintf(stderr, "Activate: %s\n", error.c_str());
    }
    result.receiveBuffer = server.ReceiveBufferSize();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let RXThread settle

    const auto threadsBefore = ThreadCpuNs();
    const std::uint64_t cpuBefore = ProcessCpuNs();
    const auto started = Steady::now();
    [[maybe_unused]] const ssize_t w = ::write(toChild[1], &port, sizeof port);

    // Wait for the sender, then until processing has stopped moving for 300 ms.
    bool senderDone = false;
    rusage childUsage{};
    std::uint64_t lastProcessed = 0;
    auto lastProgress = started;
    std::uint64_t cpuAtLastProgress = cpuBefore;
    auto threadsAtLastProgress = threadsBefore;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto now = Steady::now();
        const std::uint64_t processed = threads.Processed();
        if (processed != lastProcessed) {
            lastProcessed = processed;
            lastProgress = now;
            cpuAtLastProgress = ProcessCpuNs();
            threadsAtLastProgress = ThreadCpuNs();
        }
        if (!senderDone) {
            int status = 0;
            if (::wait4(child, &status, WNOHANG, &childUsage) == child) {
                senderDone = true;
                if (::read(fromChild[0], &result.sent, sizeof result.sent) != sizeof result.sent) {
                    result.sent = 0;
                }
            }
        } else if (processed >= result.sent ||
                   now - lastProgress > std::chrono::milliseconds(300)) {
            break;
        }
        if (now - started > std::chrono::duration<double>(maxSeconds + 30)) {
            std::fprintf(stderr, "run did not end in time\n");
            if (!senderDone) {
                ::kill(child, SIGKILL);
                ::wait4(child, nullptr, 0, &childUsage);
            }
            break;
        }
    }
    result.processed = threads.Processed();
    result.seconds = std::chrono::duration<double>(lastProgress - started).count();
    result.kernelDrops = server.DroppedByKernel();
    server.Deactivate();
    threads.Stop();
    ::close(toChild[1]);
    ::close(fromChild[0]);

    if (!logDir.empty()) {
        result.linesWritten = CountLines(logDir);
    }
    result.orderChecked = options.processor == "count";
    result.outOfOrder = processor.OutOfOrder();
    result.undecoded = processor.Undecoded();
    const double messages = static_cast<double>(std::max<std::uint64_t>(result.processed, 1));
    result.cpuUsPerMessage = static_cast<double>(cpuAtLastProgress - cpuBefore) / 1000.0 / messages;
    ThreadCpu listener;
    ThreadCpu others;
    for (const auto& [key, cpu] : threadsAtLastProgress) {
        const auto before = threadsBefore.find(key);
        const ThreadCpu start = before == threadsBefore.end() ? ThreadCpu{} : before->second;
        ThreadCpu& sum = key.rfind("syslog-listener", 0) == 0 ? listener : others;
        sum.ns += cpu.ns - start.ns;
        sum.slices += cpu.slices - start.slices;
    }
    const std::uint64_t listenerNs = listener.ns;
    const std::uint64_t otherNs = others.ns;
    result.listenerWakesPerThousand = static_cast<double>(listener.slices) * 1000.0 / messages;
    result.receiverWakesPerThousand = static_cast<double>(others.slices) * 1000.0 / messages;
    result.listenerUsPerMessage = static_cast<double>(listenerNs) / 1000.0 / messages;
    result.receiverUsPerMessage = static_cast<double>(otherNs) / 1000.0 / messages;
    const double senderUs =
        static_cast<double>(childUsage.ru_utime.tv_sec + childUsage.ru_stime.tv_sec) * 1e6 +
        static_cast<double>(childUsage.ru_utime.tv_usec + childUsage.ru_stime.tv_usec);
    result.senderUsPerMessage =
        senderUs / static_cast<double>(std::max<std::uint64_t>(result.sent, 1));
    return result;
}

std::vector<std::uint64_t> ParseRates(const char* text) {
    std::vector<std::uint64_t> rates;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        rates.push_back(std::strtoull(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0') {
            break;
        }
    }
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--count") {
            options.count = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (name == "--rates") {
            options.rates = ParseRates(argv[i + 1]);
        } else if (name == "--size") {
            options.size = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (name == "--processor" &&
                   (std::string(argv[i + 1]) == "count" || std::string(argv[i + 1]) == "root" ||
                    std::string(argv[i + 1]) == "savefile")) {
            options.processor = argv[i + 1];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--count N] [--rates R1,R2,..] [--size BYTES] "
                         "[--processor count|root|savefile]\n",
                         argv[0]);
            return 2;
        }
    }
    std::printf(
        "%llu datagrams of %zu bytes per run over 127.0.0.1; rate 0 = full speed; processor %s\n",
        static_cast<unsigned long long>(options.count), options.size, options.processor.c_str());
    std::printf("%10s %10s %10s %10s %8s %9s %6s %9s %9s %9s %9s %9s %9s\n", "rate/s", "sent",
                "processed", "recv/s", "loss%", "krn.drops", "order", "cpu.us", "listen.us",
                "rx.us", "send.us", "listen.wk", "rx.wk");
    std::fflush(stdout);
    int receiveBuffer = 0;
    for (const std::uint64_t rate : options.rates) {
        const RunResult r = Run(options, rate);
        receiveBuffer = r.receiveBuffer;
        const double loss =
            r.sent == 0 ? 100.0
                        : 100.0 * static_cast<double>(r.sent - std::min(r.sent, r.processed)) /
                              static_cast<double>(r.sent);
        const std::string rateText = rate == 0 ? "full" : std::to_string(rate);
        std::printf(
            "%10s %10llu %10llu %10.0f %8.3f %9llu %6s %9.3f %9.3f %9.3f %9.3f %9.1f "
            "%9.1f\n",
            rateText.c_str(), static_cast<unsigned long long>(r.sent),
            static_cast<unsigned long long>(r.processed),
            r.seconds > 0 ? static_cast<double>(r.processed) / r.seconds : 0.0, loss,
            static_cast<unsigned long long>(r.kernelDrops),
            !r.orderChecked                         ? "-"
            : r.outOfOrder == 0 && r.undecoded == 0 ? "ok"
                                                    : "BAD",
            r.cpuUsPerMessage, r.listenerUsPerMessage, r.receiverUsPerMessage, r.senderUsPerMessage,
            r.listenerWakesPerThousand, r.receiverWakesPerThousand);
        if (options.processor == "savefile") {
            std::printf("%10s lines in the log file: %llu\n", "",
                        static_cast<unsigned long long>(r.linesWritten));
        }
        std::fflush(stdout);
    }
    std::printf("kernel receive buffer: %d bytes\n", receiveBuffer);
    return 0;
}
