/*
 * These tests drive WriteAll into the ways a write can end: complete, out of space, would block,
 * nothing taken, or interrupted by signals. Most run both the one-piece and the two-piece form
 * through one helper and compare the error and byte count with what really arrived. Cases that
 * need a special environment run in a child, which reports back as text for the parent to check.
 * The last test compares error texts, also from several threads at once.
 */
#include "platform/FileIo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/MountNamespace.h"
#include "support/TestSupport.h"
#include "support/ZeroWrites.h"

namespace corvane::platform {
namespace {

// A pattern that shows any byte out of place.
std::string Pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The step of 7 alone repeats after 26 bytes; i / 251 shifts it now and then, so a
        // displaced block shows. Index 0 gives 'a', index 1 'h', and index 251 gives 'q' where the
        // step alone would give 'p'.
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return text;
}

// O_TRUNC lets the cases reuse one path without seeing the bytes of the case before.
int OpenNew(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Writes first and second with the one-piece form (concatenated) or the two-piece form.
WriteResult WriteEither(int fd, bool twoPieces, const std::string& first,
                        const std::string& second) {
    return twoPieces ? WriteAll(fd, first, second) : WriteAll(fd, first + second);
}

TEST(WriteAll, EveryPieceReachesTheFileWhole) {
    struct Case {
        std::string first;
        std::string second;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"abc", ""},
        {"", "\r\n"},
        {"line", "\r\n"},
        {Pattern(3 * 1024 * 1024 + 17), "\r\n"},  // more than one write takes on some systems
    };
    test::TempDir dir;
    for (const bool twoPieces : {false, true}) {
        for (const Case& c : cases) {
            const std::string path = dir.File("out");
            const int fd = OpenNew(path);
            ASSERT_GE(fd, 0);
            const WriteResult result = WriteEither(fd, twoPieces, c.first, c.second);
            ::close(fd);
            EXPECT_TRUE(result.Ok()) << result.error;
            EXPECT_EQ(result.written, c.first.size() + c.second.size());
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
            EXPECT_TRUE(test::ReadFile(path) == c.first + c.second)
                << "two pieces: " << twoPieces << ", size " << c.first.size();
        }
    }
}

TEST(WriteAll, DevFullEndsAtOnceWithNoSpaceLeft) {
    for (const bool twoPieces : {false, true}) {
        const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        errno = 0;
        const WriteResult result = WriteEither(fd, twoPieces, "entry", "\r\n");
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(fd);
        EXPECT_FALSE(result.Ok());
        EXPECT_EQ(result.error, ENOSPC);
        EXPECT_EQ(error, ENOSPC);
        EXPECT_EQ(result.written, 0u);
    }
}

TEST(WriteAll, AFullTmpfsTakesWhatFitsAndReportsNoSpaceWithTheCount) {
    test::TempDir dir;
    const auto child = test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!test::MountTmpfs(dir.Path(), 64 * 1024)) {
            report = "mount failed";
            return 10;
        }
        // Each pass starts with an empty file system because the file is unlinked at the end of
        // the pass before.
        for (const bool twoPieces : {false, true}) {
            const std::string path = dir.File(twoPieces ? "two" : "one");
            const int fd = OpenNew(path);
            const WriteResult result =
                WriteEither(fd, twoPieces, Pattern(512 * 1024), Pattern(1024));
            ::close(fd);
            struct stat st {};
            ::stat(path.c_str(), &st);
            // The upper bound of 512 KiB is the size of the first piece, so the two-piece form
            // must stop inside it and never reach the second.
            report += std::to_string(result.error == ENOSPC) + " " +
                      std::to_string(result.written > 0 && result.written < 512 * 1024) + " " +
                      std::to_string(result.written == static_cast<std::size_t>(st.st_size)) + "\n";
            ::unlink(path.c_str());
        }
        return 0;
    });
    // No result means that the namespace could not be set up, which skips the test instead of
    // failing it.
    if (!child) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(child->status, 0) << child->report;
    // For each form: the error is ENOSPC, part of the data went out, and the count says how much.
    EXPECT_EQ(child->report, "1 1 1\n1 1 1\n");
}

TEST(WriteAll, AFullNonBlockingPipeEndsWithEagainAfterWhatItTook) {
    int fds[2];
    // Nobody reads while WriteAll runs, so a blocking pipe would hang this single thread once
    // full.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string data = Pattern(4 * 1024 * 1024);
    const WriteResult result = WriteAll(fds[1], data);
    EXPECT_EQ(result.error, EAGAIN);
    std::string received;
    char buffer[65536];
    // The write end is still open, so the drain ends with EAGAIN on an empty pipe, not with end of
    // file.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_GT(result.written, 0u);
    EXPECT_EQ(result.written, received.size());
    EXPECT_TRUE(received == data.substr(0, received.size()));
}

TEST(WriteAll, AWriteThatTakesNothingIsAnIoErrorNotAnEndlessLoop) {
    test::TempDir dir;
    const test::ChildResult child = test::RunInChild([&](std::string& report) {
        const int fd = OpenNew(dir.File("out"));
        if (fd < 0 || !test::MakeWritesReturnZero(fd)) {
            report = "no seccomp filter: errno " + std::to_string(errno);
            return 10;
        }
        ::alarm(20);  // an endless loop ends the child with SIGALRM
        for (const bool twoPieces : {false, true}) {
            // Cleared in each pass, so the errno reported below must come from this call and not
            // from the one before.
            errno = 0;
            const WriteResult result = WriteEither(fd, twoPieces, "entry", "\r\n");
            report += std::to_string(result.error) + " " + std::to_string(errno) + " " +
                      std::to_string(result.written) + "\n";
        }
        return 0;
    });
    ASSERT_EQ(child.status, 0) << child.report;
    const std::string eio = std::to_string(EIO);
    EXPECT_EQ(child.report, eio + " " + eio + " 0\n" + eio + " " + eio + " 0\n");
    EXPECT_EQ(test::ReadFile(dir.File("out")), "");
}

TEST(WriteAll, InterruptedAndShortWritesStillDeliverEveryByteInOrder) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // No SA_RESTART: a timer signal makes a blocked write return early, with EINTR when it had
    // written nothing yet and with a short count otherwise.
    struct sigaction action {};
    // The handler does nothing but must exist, since SIGALRM by default ends the process.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);

    std::string received;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the signal goes to the writer
        char buffer[4096];
        // Small reads against 8 MiB keep the pipe full much of the time, so the writer is often
        // blocked when the timer fires.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    const itimerval every200us{{0, 200}, {0, 200}};
    ::setitimer(ITIMER_REAL, &every200us, nullptr);
    const std::string data = Pattern(8 * 1024 * 1024);
    // Splitting at byte 1000 puts the border between the pieces inside the stream, where a wrong
    // resume after a short write would shift the pattern.
    const WriteResult result = WriteAll(fds[1], data.substr(0, 1000), data.substr(1000));
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::close(fds[1]);
    // The reader only finishes at end of file, so the write end has to be closed before this join.
    reader.join();
    ::close(fds[0]);
    ::sigaction(SIGALRM, &previous, nullptr);

    EXPECT_TRUE(result.Ok()) << result.error;
    EXPECT_EQ(result.written, data.size());
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
}

TEST(ErrnoText, GivesTheCLibrarysTextFromAnyThread) {
    struct Case {
        int error;
        std::string text;
    };
    // The texts are those of glibc in the C locale, including the ones for 0 and for an unknown
    // number.
    const std::vector<Case> cases = {
        {ENOSPC, "No space left on device"},
        {ENOENT, "No such file or directory"},
        {EADDRINUSE, "Address already in use"},
        {EACCES, "Permission denied"},
        {0, "Success"},
        {123456, "Unknown error 123456"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrnoText(c.error), c.text);
    }
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Each thread starts at a different case, thread 1 at ENOENT for instance, so
                // different texts are requested at the same time and a shared buffer would show up
                // as a mismatch.
                const Case& c = cases[(t + static_cast<std::size_t>(i)) % cases.size()];
                // Each thread writes only its own element of a vector that never grows, so no lock
                // is needed; the counts are read after the joins.
                wrong[t] += ErrnoText(c.error) == c.text ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace corvane::platform
