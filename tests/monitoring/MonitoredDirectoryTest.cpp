/*
 * These tests run the log directory code against real files in temporary directories. Masks and
 * names are checked first as pure string functions, then listing, then claiming. A claim renames a
 * file to a name built from the given time, hands back an open descriptor with a start offset, and
 * can leave an empty file under the old name. Progress files carry the offset from one claim to
 * the next and are cleared away once their log is gone.
 */
#include "monitoring/MonitoredDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace corvane::monitoring {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::WriteFile;
using Names = std::vector<std::string>;

constexpr platform::LocalDateTime kNow{2024, 1, 31, 14, 5, 9, 0};
// The name follows from kNow: 2024, 01, 31, 14, 05, 09 are padded and joined between "SL_" and
// ".LOG". The two constants must change together.
const std::string kProcessing = "SL_20240131140509.LOG";

// Reads at explicit offsets, so the descriptor's own position neither matters nor moves. A read
// error ends the loop like end of file and yields what was read up to then.
std::string ReadFd(int fd) {
    std::string content;
    char buffer[4096];
    for (ssize_t n;
         (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()))) > 0;) {
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

TEST(FileMask, WildcardsInExactCaseAndDotStarForNoExtension) {
    struct Case {
        std::string mask;
        std::string name;
        bool matches;
    };
    // A final ".*" may match nothing at all, which is why "a.*" accepts "a" and "SL_*.*" accepts
    // "SL_". Brackets stand for themselves, unlike in a shell pattern. For "*a*b" the last star
    // has to stretch past the first "b" of "xxaxxbb" to reach the end.
    const std::vector<Case> cases = {
        {"*.*", "access.log", true},
        {"*.*", "noextension", true},
        {"*.*", ".hidden", true},
        {"*.log", "access.log", true},
        {"*.log", "access.LOG", false},
        {"*.log", "log", false},
        {"access.log", "access.log", true},
        {"access.log", "xaccess.log", false},
        {"a?c.txt", "abc.txt", true},
        {"a?c.txt", "ac.txt", false},
        {"SL_*.*", "SL_1.LOG", true},
        {"SL_*.*", "SL_", true},
        {"SL_*.*", "sl_1.LOG", false},
        {"*", "anything", true},
        {"[ab].log", "[ab].log", true},
        {"[ab].log", "a.log", false},
        {"", "a", false},
        {"*a*b", "xxaxxbb", true},
        {"*a*b", "xxaxxbc", false},
        {"a.*", "a", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesMask(c.mask, c.name), c.matches) << c.mask << " " << c.name;
    }
}

TEST(ProcessingNames, BuiltFromTheTimeAndRecognisedByTheirPrefix) {
    // The last field, 999, leaves no trace in the name, so two times within one second give the
    // same name.
    EXPECT_EQ(ProcessingName({2004, 1, 2, 9, 30, 5, 999}), "SL_20040102093005.LOG");
    EXPECT_TRUE(IsProcessingName("SL_x"));
    EXPECT_FALSE(IsProcessingName("sl_x"));
    EXPECT_FALSE(IsProcessingName("xSL_"));
    EXPECT_TRUE(IsProgressFileName("SL_20040102093005.LOG.progress"));
    EXPECT_TRUE(IsProgressFileName("SL_20040102093005.LOG.progress.new"));
    EXPECT_FALSE(IsProgressFileName("access.log.progress"));
    EXPECT_EQ(MonitoredPath("/var/log"), "/var/log/");
    EXPECT_EQ(MonitoredPath("/var/log/"), "/var/log/");
    // An empty path stays empty; adding the slash here would turn it into the root directory.
    EXPECT_EQ(MonitoredPath(""), "");
}

// SL_dir and d.log are directories whose names fit the masks, so only their file type keeps them
// out of the results.
TEST(MonitoredDirectoryList, FilesMatchingTheMaskWithoutDirectoriesOrProgressFiles) {
    test::TempDir dir;
    for (const char* name : {"a.log", "b.txt", ".hidden.log", "SL_1.LOG", "SL_1.LOG.progress",
                             "SL_2.LOG.progress.new"}) {
        WriteFile(dir.File(name), "x\n");
    }
    ASSERT_EQ(::mkdir(dir.File("SL_dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.File("d.log").c_str(), 0755), 0);
    const MonitoredDirectory monitored(MonitoredPath(dir.Path()));
    ASSERT_TRUE(monitored.Ok());

    // Directory order is not fixed, so results are sorted before comparing. The order is by byte:
    // "." before "S" before "a".
    auto sorted = [](Names names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    // SL_1.LOG is absent because the mask's lower-case extension does not match ".LOG".
    EXPECT_EQ(sorted(monitored.List("*.log")), (Names{".hidden.log", "a.log"}));
    EXPECT_EQ(sorted(monitored.List("SL_*.*")), (Names{"SL_1.LOG"}));
    EXPECT_EQ(sorted(monitored.List("*.*")), (Names{".hidden.log", "SL_1.LOG", "a.log", "b.txt"}));

    EXPECT_FALSE(MonitoredDirectory(dir.File("missing/")).Ok());
    // Here the path exists but names a regular file, which must not pass as a directory.
    EXPECT_FALSE(MonitoredDirectory(dir.File("a.log/")).Ok());
    EXPECT_FALSE(MonitoredDirectory("").Ok());
}

// The directory must be declared before the object that opens it: members are built in this order
// and destroyed in reverse.
class ClaimTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    MonitoredDirectory monitored{MonitoredPath(dir.Path())};
};

TEST_F(ClaimTest, AFileIsMovedToItsProcessingNameAndAnEmptyOneOfTheSameKindTakesItsPlace) {
    WriteFile(dir.File("access.log"), "one\ntwo\n");
    ASSERT_EQ(::chmod(dir.File("access.log").c_str(), 0640), 0);
    // Giving a file to another owner needs privilege, so this test stops here when run as an
    // ordinary user.
    ASSERT_EQ(::chown(dir.File("access.log").c_str(), 12345, 23456), 0);

    ClaimedFile file;
    ASSERT_EQ(monitored.Claim("access.log", kNow, true, file), ClaimStatus::Claimed);

    EXPECT_EQ(file.Name(), kProcessing);
    EXPECT_EQ(file.Offset(), 0u);
    // The descriptor reads the old content although an empty file now has the old name: it follows
    // the renamed file, not the path.
    EXPECT_EQ(ReadFd(file.Fd()), "one\ntwo\n");
    EXPECT_EQ(ListDir(dir.Path()), (Names{kProcessing, "access.log"}));
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("access.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
}

TEST_F(ClaimTest, WithoutCreateEmptyFileNothingIsLeftBehind) {
    WriteFile(dir.File("access.log"), "one\n");
    ClaimedFile file;
    ASSERT_EQ(monitored.Claim("access.log", kNow, false, file), ClaimStatus::Claimed);
    EXPECT_EQ(ListDir(dir.Path()), (Names{kProcessing}));
}

// The link points to a regular file with content, so following it would make it claimable. The
// FIFO has no writer, so a plain blocking open for reading would hang the test.
TEST_F(ClaimTest, WhatIsNoRegularFileWithContentIsLeftAlone) {
    WriteFile(dir.File("outside"), "secret\n");
    ASSERT_EQ(::symlink(dir.File("outside").c_str(), dir.File("link.log").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo.log").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.File("sub.log").c_str(), 0755), 0);
    WriteFile(dir.File("empty.log"), "");

    ClaimedFile file;
    EXPECT_EQ(monitored.Claim("link.log", kNow, true, file), ClaimStatus::Skipped);
    EXPECT_EQ(monitored.Claim("fifo.log", kNow, true, file), ClaimStatus::Skipped);
    EXPECT_EQ(monitored.Claim("sub.log", kNow, true, file), ClaimStatus::Skipped);
    EXPECT_EQ(monitored.Claim("gone.log", kNow, true, file), ClaimStatus::Skipped);
    // An empty file gets a status of its own, and it too keeps its name.
    EXPECT_EQ(monitored.Claim("empty.log", kNow, true, file), ClaimStatus::Empty);
    EXPECT_EQ(file.Fd(), -1);

    EXPECT_EQ(ListDir(dir.Path()),
              (Names{"empty.log", "fifo.log", "link.log", "outside", "sub.log"}));
    EXPECT_EQ(ReadFile(dir.File("outside")), "secret\n");
}

TEST_F(ClaimTest, AFileHeldOpenIsLeftUntilItIsClosed) {
    WriteFile(dir.File("busy.log"), "one\n");
    // A writer in another process: the child keeps the file open until the parent says.
    int toChild[2];
    // One pipe for each direction gives a fixed order: the child opens the file and reports, the
    // parent tries its claim, and only then is the child told to write and exit.
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(dir.File("busy.log").c_str(), O_WRONLY | O_APPEND);
        char c = 0;
        [[maybe_unused]] ssize_t rc = ::write(toParent[1], "o", 1);
        rc = ::read(toChild[0], &c, 1);
        rc = ::write(fd, "two\n", 4);
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child has the file open; without this the claim could come first and
    // succeed.
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);

    ClaimedFile file;
    EXPECT_EQ(monitored.Claim("busy.log", kNow, true, file), ClaimStatus::Skipped);
    EXPECT_EQ(ListDir(dir.Path()), (Names{"busy.log"}));

    ASSERT_EQ(::write(toChild[1], "w", 1), 1);
    int status = 0;
    // Once the child has been reaped its descriptor is closed, so from here on it can no longer
    // hold the file.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
        ::close(fd);
    }

    // A second descriptor of this very process holds it just the same.
    const int reader = ::open(dir.File("busy.log").c_str(), O_RDONLY);
    EXPECT_EQ(monitored.Claim("busy.log", kNow, true, file), ClaimStatus::Skipped);
    ::close(reader);

    // The same call succeeds once no one else has the file open, and the line appended in between
    // is part of what is claimed.
    ASSERT_EQ(monitored.Claim("busy.log", kNow, true, file), ClaimStatus::Claimed);
    EXPECT_EQ(ReadFd(file.Fd()), "one\ntwo\n");
}

// Both claims use kNow and so aim at one name. The second must give way: a plain rename would
// replace the first file and lose its content.
TEST_F(ClaimTest, AProcessingNameTakenWithinTheSameSecondLeavesTheFile) {
    WriteFile(dir.File("first.log"), "1\n");
    WriteFile(dir.File("second.log"), "2\n");
    ClaimedFile first;
    ClaimedFile second;
    ASSERT_EQ(monitored.Claim("first.log", kNow, false, first), ClaimStatus::Claimed);
    EXPECT_EQ(monitored.Claim("second.log", kNow, false, second), ClaimStatus::Skipped);
    EXPECT_EQ(ReadFile(dir.File(kProcessing)), "1\n");
    EXPECT_EQ(ReadFile(dir.File("second.log")), "2\n");
}

TEST_F(ClaimTest, ALeftoverMovesToAFreshNameWithItsProgress) {
    WriteFile(dir.File("SL_20240101000000.LOG"), "one\ntwo\n");
    // Offset 4 is the length of "one\n", so work resumes at "two".
    ASSERT_TRUE(monitored.WriteProgress("SL_20240101000000.LOG", 4));
    EXPECT_EQ(monitored.ReadProgress("SL_20240101000000.LOG"), 4u);

    ClaimedFile file;
    ASSERT_EQ(monitored.Claim("SL_20240101000000.LOG", kNow, true, file), ClaimStatus::Claimed);

    EXPECT_EQ(file.Name(), kProcessing);
    EXPECT_EQ(file.Offset(), 4u);
    // Although an empty file was asked for, none appears under the leftover's old name, and the
    // progress file has moved along with the log.
    EXPECT_EQ(ListDir(dir.Path()), (Names{kProcessing, kProcessing + ".progress"}));
    EXPECT_EQ(ReadFile(dir.File(kProcessing + ".progress")), "4\n");
}

// A missing progress file and an unreadable one both count as offset 0, so such a log is read from
// its start.
TEST_F(ClaimTest, ProgressFilesReadBackAndOrphansGoOnceAMinuteOld) {
    EXPECT_EQ(monitored.ReadProgress("SL_1.LOG"), 0u);
    WriteFile(dir.File("SL_1.LOG.progress"), "garbage\n");
    EXPECT_EQ(monitored.ReadProgress("SL_1.LOG"), 0u);
    // The value does not fit in 32 bits, so a narrower type anywhere on the way would show.
    ASSERT_TRUE(monitored.WriteProgress("SL_1.LOG", 123456789012ull));
    EXPECT_EQ(monitored.ReadProgress("SL_1.LOG"), 123456789012ull);

    WriteFile(dir.File("SL_1.LOG"), "data\n");
    WriteFile(dir.File("SL_2.LOG.progress"), "9\n");      // an old orphan
    WriteFile(dir.File("SL_3.LOG.progress.new"), "9\n");  // an old half-written one
    WriteFile(dir.File("SL_4.LOG.progress"), "9\n");      // a young orphan
    // The first entry leaves the access time alone; the second sets the modification time two
    // minutes back, past the one-minute limit.
    const timespec old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 120, 0}};
    for (const char* name : {"SL_1.LOG.progress", "SL_2.LOG.progress", "SL_3.LOG.progress.new"}) {
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), old, 0), 0);
    }

    monitored.RemoveOrphanProgress();

    // SL_1.LOG.progress is as old as the removed ones but stays because its log exists;
    // SL_4.LOG.progress has no log but is too young.
    EXPECT_EQ(ListDir(dir.Path()), (Names{"SL_1.LOG", "SL_1.LOG.progress", "SL_4.LOG.progress"}));
}

}  // namespace
}  // namespace corvane::monitoring
