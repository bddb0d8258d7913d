/*
 * Moves real files to a trash directory below a temporary XDG_DATA_HOME and checks both halves of
 * each entry: the file in files/ and its origin and deletion time in info/. The tests also cover
 * how the trash directory is found, how paths are encoded, how taken names are avoided and what
 * stays after a failure. One test mounts a second file system, where a plain rename cannot do the
 * move.
 */
#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace corvane::platform {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using Names = std::vector<std::string>;

// A fixed time makes the DeletionDate line exact, 2024-01-31T14:05:09; the last field does not
// show in it.
constexpr LocalDateTime kWhen{2024, 1, 31, 14, 5, 9, 0};

// Each test runs in a process of its own, so the environment is the test's to change.
class TrashTest : public ::testing::Test {
  protected:
    // The members are built before this body runs, so the directory of xdg already exists when its
    // path goes into the environment.
    TrashTest() { ::setenv("XDG_DATA_HOME", xdg.Path().c_str(), 1); }
    std::string Trash() const { return xdg.File("Trash"); }
    TempDir xdg;
    TempDir files;
};

TEST(TrashDirectory, DataHomeFirstThenTheHomeDirectory) {
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(HomeTrashDirectory(), "/srv/data/Trash");
    ::setenv("XDG_DATA_HOME", "/srv/data/", 1);
    EXPECT_EQ(HomeTrashDirectory(), "/srv/data/Trash");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
    ::setenv("HOME", "/home/corvane", 1);
    EXPECT_EQ(HomeTrashDirectory(), "/home/corvane/.local/share/Trash");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(HomeTrashDirectory(), "/home/corvane/.local/share/Trash");
    ::unsetenv("HOME");
    // With neither variable set the home directory has to come from elsewhere and depends on the
    // account running the test, so only the end of the path is compared. That end is 18 characters
    // long; the size check keeps the subtraction from wrapping round.
    const std::string fromPasswd = HomeTrashDirectory();
    EXPECT_FALSE(fromPasswd.empty());
    ASSERT_GT(fromPasswd.size(), 18u);
    EXPECT_EQ(fromPasswd.substr(fromPasswd.size() - 18), ".local/share/Trash");
}

TEST(TrashDirectory, InfoPathIsPercentEncoded) {
    EXPECT_EQ(TrashInfoPath("/var/log/a-b_c.d~e/SL_1.LOG"), "/var/log/a-b_c.d~e/SL_1.LOG");
    EXPECT_EQ(TrashInfoPath("/web logs/100%/x?y#z"), "/web%20logs/100%25/x%3Fy%23z");
    // Encoding works byte by byte: the one character here is two bytes in UTF-8 and becomes two
    // escapes, with upper-case hex digits.
    EXPECT_EQ(TrashInfoPath("/caf\xc3\xa9"), "/caf%C3%A9");
    EXPECT_EQ(TrashInfoPath("/a\nb"), "/a%0Ab");
}

TEST_F(TrashTest, AFileGoesToFilesAndItsOriginToInfo) {
    const std::string dir = files.File("web logs");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/SL_20240131140509.LOG", "content\n");

    EXPECT_EQ(MoveToTrash(dir + "/SL_20240131140509.LOG", kWhen), "");

    EXPECT_EQ(ListDir(dir), Names{});
    EXPECT_EQ(ListDir(Trash() + "/files"), Names{"SL_20240131140509.LOG"});
    EXPECT_EQ(ReadFile(Trash() + "/files/SL_20240131140509.LOG"), "content\n");
    EXPECT_EQ(ReadFile(Trash() + "/info/SL_20240131140509.LOG.trashinfo"),
              "[Trash Info]\nPath=" + TrashInfoPath(dir) +
                  "/SL_20240131140509.LOG\nDeletionDate=2024-01-31T14:05:09\n");
    // The expected Path line above is built with TrashInfoPath too, so this checks separately that
    // the space was really encoded.
    EXPECT_NE(TrashInfoPath(dir).find("/web%20logs"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(Trash().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, NamesTakenInTheTrashGetAUniqueOne) {
    TempDir other;
    WriteFile(files.File("x.log"), "first\n");
    WriteFile(other.File("x.log"), "second\n");
    EXPECT_EQ(MoveToTrash(files.File("x.log"), kWhen), "");
    // A file in files/ without its info file holds a name too.
    WriteFile(Trash() + "/files/x.log.2", "stray\n");
    // x.log is taken by the first file and x.log.2 by the stray one, so this becomes x.log.3.
    // Looking for a free name in info/ alone would pick x.log.2 and collide with the stray file.
    EXPECT_EQ(MoveToTrash(other.File("x.log"), kWhen), "");

    EXPECT_EQ(ListDir(Trash() + "/files"), (Names{"x.log", "x.log.2", "x.log.3"}));
    EXPECT_EQ(ListDir(Trash() + "/info"), (Names{"x.log.3.trashinfo", "x.log.trashinfo"}));
    EXPECT_EQ(ReadFile(Trash() + "/files/x.log.3"), "second\n");
    EXPECT_NE(ReadFile(Trash() + "/info/x.log.3.trashinfo").find("\nPath=" + other.File("x.log")),
              std::string::npos);
    EXPECT_EQ(ReadFile(Trash() + "/files/x.log.2"), "stray\n");
}

TEST_F(TrashTest, FailuresLeaveTheFileAndNoInfoBehind) {
    EXPECT_EQ(MoveToTrash(files.File("missing.log"), kWhen),
              files.File("missing.log") + ": No such file or directory");
    // The link is judged itself, not the file it points to, and has to stay where it is.
    ASSERT_EQ(::symlink("/etc/hostname", files.File("link").c_str()), 0);
    EXPECT_EQ(MoveToTrash(files.File("link"), kWhen), files.File("link") + ": not a regular file");
    EXPECT_EQ(ListDir(files.Path()), Names{"link"});

    WriteFile(files.File("kept.log"), "kept\n");
    // With a regular file in its place, the trash directory and its subdirectories cannot be made,
    // so the move has to fail before the source is touched.
    WriteFile(xdg.File("Trash"), "a file where the trash should be");
    EXPECT_NE(MoveToTrash(files.File("kept.log"), kWhen), "");
    EXPECT_EQ(ReadFile(files.File("kept.log")), "kept\n");
}

// The monitored directory on another file system than the home trash: the file is copied.
TEST_F(TrashTest, AFileOnAnotherFileSystemIsCopiedThenRemoved) {
    const std::string mount = files.File("other-fs");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    // The mount exists only inside the private namespace, so whether the source is gone must be
    // found out in there and carried back in the report. The trash lies outside the mount and can
    // be read afterwards.
    const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!test::MountTmpfs(mount, 1 << 20)) {
            report = "mount failed";
            return 2;
        }
        WriteFile(mount + "/SL_1.LOG", std::string(300000, 'z'));
        ::chmod((mount + "/SL_1.LOG").c_str(), 0640);
        report = MoveToTrash(mount + "/SL_1.LOG", kWhen);
        report += FileExists(mount + "/SL_1.LOG") ? " still there" : " gone";
        return 0;
    });
    if (!result) {
        GTEST_SKIP() << test::kNoMountNamespace;
    }
    ASSERT_EQ(result->status, 0) << result->report;
    // The report is MoveToTrash's error text followed by the state of the source, so exactly "
    // gone" means no error and a removed file.
    EXPECT_EQ(result->report, " gone");
    EXPECT_EQ(ReadFile(Trash() + "/files/SL_1.LOG"), std::string(300000, 'z'));
    struct stat st {};
    ASSERT_EQ(::stat((Trash() + "/files/SL_1.LOG").c_str(), &st), 0);
    // A copy gets a mode of its own when it is created, so 0640 here shows that the source's mode
    // was carried over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_NE(
        ReadFile(Trash() + "/info/SL_1.LOG.trashinfo").find("\nPath=" + mount + "/SL_1.LOG\n"),
        std::string::npos);
}

}  // namespace
}  // namespace corvane::platform
