#include "monitoring/MonitorThreads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "MonitorTestSupport.h"
#include "platform/Trash.h"
#include "support/MountNamespace.h"

namespace corvane::monitoring {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFile;
using test::WaitFor;
using test::WriteFile;
using test_support::MonitorFixture;
using Names = std::vector<std::string>;

class MonitorThreadsTest : public MonitorFixture, public ::testing::Test {};

TEST_F(MonitorThreadsTest, AFileIsClaimedExportedAndTrashedWithAnEmptyFileLeftBehind) {
    const std::string dir = watched.File("web logs");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    WriteFile(dir + "/access.log", "# comment\r\nhost1 GET /a\r\nhost2\tGET /tab\r\nhost3 GET /c");
    AddMonitor(dir, "*.log", core::SendToFile);
    ASSERT_TRUE(threads.Start());

    const std::string trashFiles = TrashDir() + "/files";
    ASSERT_TRUE(WaitFor([&] { return ListDir(trashFiles).size() == 1; }));
    EXPECT_EQ(ReadFile(dest.File("20240131.LOG")), "host1|GET /a\r\nhost3|GET /c\r\n");
    const std::string trashed = ListDir(trashFiles)[0];
    EXPECT_EQ(trashed.rfind("SL_20240131", 0), 0u) << trashed;
    EXPECT_EQ(ReadFile(trashFiles + "/" + trashed),
              "# comment\r\nhost1 GET /a\r\nhost2\tGET /tab\r\nhost3 GET /c");
    const std::string info = ReadFile(TrashDir() + "/info/" + trashed + ".trashinfo");
    EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
              "[Trash Info]\nPath=" + platform::TrashInfoPath(dir + "/" + trashed) + "\n");
    EXPECT_NE(info.find("%20logs/SL_"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate=2024-01-31T00:0"), std::string::npos) << info;
    EXPECT_EQ(ListDir(dir), (Names{"access.log"}));
    EXPECT_EQ(ReadFile(dir + "/access.log"), "");
}

TEST_F(MonitorThreadsTest, WithoutRecyclingTheFileIsDeletedAndTheTrashUntouched) {
    WriteFile(watched.File("a.log"), "h x\n");
    const int index = AddMonitor(watched.Path(), "a.log", core::SendToDatabase, false);
    records.Monitors.Update(records.Monitors.Share(index),
                            [](core::TMonitorRecord& m) { m.CreateEmptyFile = false; });
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return ListDir(watched.Path()).empty(); }));
    EXPECT_EQ(store.Lines(), (Names{"h|x"}));
    EXPECT_FALSE(FileExists(TrashDir()));
}

// The writer keeps the file open: it is left alone until the writer closes it, and the lines
// written in between are exported with the rest.
TEST_F(MonitorThreadsTest, AFileAnotherProcessHoldsOpenIsTakenOnceClosedWithNothingLost) {
    WriteFile(watched.File("busy.log"), "w one\n");
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(watched.File("busy.log").c_str(), O_WRONLY | O_APPEND);
        char c = 0;
        [[maybe_unused]] ssize_t rc = ::write(toParent[1], "o", 1);
        rc = ::read(toChild[0], &c, 1);
        rc = ::write(fd, "w two\n", 6);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());

    // Another file of the same pass shows that the directory has been looked at.
    WriteFile(watched.File("marker.log"), "m one\n");
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 1; }));
    WriteFile(watched.File("marker2.log"), "m two\n");
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 2; }));
    EXPECT_EQ(ReadFile(watched.File("busy.log")), "w one\n");

    ASSERT_EQ(::write(toChild[1], "w", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) {
        ::close(fd);
    }
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 4; }));
    EXPECT_EQ(store.Lines(), (Names{"m|one", "m|two", "w|one", "w|two"}));
}

// The output stores two lines and fails: the file stays under its processing name with its
// progress; once the output works again the rest goes out, and no line twice.
TEST_F(MonitorThreadsTest, AFailedExportKeepsTheFileAndALaterPassGoesOnWhereItStopped) {
    WriteFile(watched.File("a.log"), "l 1\nl 2\n#c\nl 3\nl 4\nl 5\n");
    store.SetBudget(2);
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return store.Failures() >= 3; }));
    threads.Stop();  // a restart on the way changes nothing
    EXPECT_EQ(store.Lines(), (Names{"l|1", "l|2"}));
    Names kept;
    for (const std::string& name : ListDir(watched.Path())) {
        if (name != "a.log") {
            kept.push_back(name);
        }
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].rfind("SL_", 0), 0u);
    EXPECT_EQ(kept[1], kept[0] + ".progress");
    // Past "l 2" and the comment line after it: the offset where "l 3" begins.
    EXPECT_EQ(ReadFile(watched.File(kept[1])), "11\n");
    EXPECT_NE(ErrorLog().find(": the test output is down\r\n"), std::string::npos);

    ASSERT_TRUE(threads.Start());
    store.SetBudget(1);  // one more line gets in, then it fails again
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 3; }));
    store.SetBudget(100);
    ASSERT_TRUE(WaitFor([&] { return ListDir(watched.Path()) == Names{"a.log"}; }));
    EXPECT_EQ(store.Lines(), (Names{"l|1", "l|2", "l|3", "l|4", "l|5"}));
}

// A stop in the middle of a file: the batch in hand is finished, the rest waits under the
// processing name with its progress, and the next run exports it without repeating a line.
TEST_F(MonitorThreadsTest, AStopHalfWayThroughAFileLeavesTheRestForTheNextRun) {
    constexpr int kLines = 20000;
    std::string content;
    Names all;
    for (int i = 0; i < kLines; ++i) {
        content += test::Numbered("n ", 100000 + i) + "\n";
        all.push_back(test::Numbered("n|", 100000 + i));
    }
    WriteFile(watched.File("big.log"), content);
    test::Gate gate;
    store.gate = &gate;
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(gate.WaitEntered());
    std::thread stopper([&] { threads.Stop(); });
    // The table is handed over to Stop before the threads are told; then let the export end.
    ASSERT_TRUE(WaitFor([&] { return threads.ServedMonitors().empty(); }));
    gate.Release();
    stopper.join();

    const std::size_t stored = store.Lines().size();
    ASSERT_GT(stored, 0u);
    if (stored < all.size()) {
        Names kept;
        for (const std::string& name : ListDir(watched.Path())) {
            if (name != "big.log") {
                kept.push_back(name);
            }
        }
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[1], kept[0] + ".progress");
        EXPECT_EQ(ReadFile(watched.File(kept[1])), std::to_string(stored * 9) + "\n");
    }

    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() >= all.size(); }));
    ASSERT_TRUE(WaitFor([&] { return ListDir(watched.Path()) == Names{"big.log"}; }));
    EXPECT_EQ(store.Lines(), all);
}

// Progress written by an earlier run (the thread stopped half way, or the program ended) is
// where a new run goes on.
TEST_F(MonitorThreadsTest, ALeftoverIsTakenFirstAndGoesOnFromItsProgress) {
    WriteFile(watched.File("SL_20231231235959.LOG"), "old 1\nold 2\nold 3\n");
    WriteFile(watched.File("SL_20231231235959.LOG.progress"), "6\n");
    WriteFile(watched.File("new.log"), "new 1\n");
    AddMonitor(watched.Path(), "*.*", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == 2; }));
    EXPECT_EQ(store.Lines(), (Names{"old|2", "old|3", "new|1"}));
    EXPECT_EQ(ListDir(watched.Path()), Names{"new.log"});
}

TEST_F(MonitorThreadsTest, ASymbolicLinkIsNeverFollowed) {
    test::TempDir outside;
    WriteFile(outside.File("secret.log"), "s 1\n");
    ASSERT_EQ(::symlink(outside.File("secret.log").c_str(), watched.File("link.log").c_str()), 0);
    ASSERT_EQ(::symlink(outside.File("secret.log").c_str(), watched.File("SL_link").c_str()), 0);
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());

    WriteFile(watched.File("marker.log"), "m 1\n");
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 1; }));
    WriteFile(watched.File("marker2.log"), "m 2\n");
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 2; }));
    EXPECT_EQ(store.Lines(), (Names{"m|1", "m|2"}));
    EXPECT_EQ(ReadFile(outside.File("secret.log")), "s 1\n");
    struct stat st {};
    EXPECT_EQ(::lstat(watched.File("link.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(::lstat(watched.File("SL_link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(MonitorThreadsTest, AnEmptyLeftoverIsDisposedOfAndAnEmptyFileLeftAlone) {
    WriteFile(watched.File("SL_20231231235959.LOG"), "");
    WriteFile(watched.File("empty.log"), "");
    WriteFile(watched.File("full.log"), "f 1\n");
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase, false);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return ListDir(watched.Path()) == Names{"empty.log", "full.log"}; }));
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 1; }));
    EXPECT_EQ(ReadFile(watched.File("full.log")), "");
}

// Deleting a monitor ends its thread at the next file or batch; a monitor added at the same
// index gets a thread of its own. Run under ThreadSanitizer as well.
TEST_F(MonitorThreadsTest, DeletingAMonitorWhileItsThreadRunsEndsThatThread) {
    test::TempDir second;
    const int index = AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return threads.ServedMonitors() == std::vector<int>{index}; }));
    for (int i = 0; i < 20; ++i) {
        WriteFile(watched.File(test::Numbered("f", i) + ".log"), "a b\n");
    }

    records.Monitors.DeleteMonitor(index);
    ASSERT_TRUE(WaitFor([&] { return threads.ServedMonitors().empty(); }));

    const int replaced = AddMonitor(second.Path(), "*.log", core::SendToDatabase);
    ASSERT_EQ(replaced, index);
    WriteFile(second.File("g.log"), "g 1\n");
    ASSERT_TRUE(WaitFor([&] {
        const Names lines = store.Lines();
        return !lines.empty() && lines.back() == "g|1";
    }));
    threads.Stop();
    EXPECT_TRUE(threads.ServedMonitors().empty());
}

TEST_F(MonitorThreadsTest, ASendToWithoutOutputLeavesEveryFileWhereItIs) {
    WriteFile(watched.File("a.log"), "a 1\n");
    AddMonitor(watched.Path(), "*.log", core::SendToSyslogServer);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(WaitFor([&] { return !ErrorLog().empty(); }));
    EXPECT_EQ(ErrorLog(),
              "Monitor 0 sends to \"Syslog Server\", for which there is no output: its files are "
              "left where they are\r\n");
    EXPECT_EQ(ListDir(watched.Path()), Names{"a.log"});
    EXPECT_EQ(ReadFile(watched.File("a.log")), "a 1\n");
    EXPECT_TRUE(store.Lines().empty());
}

// A file export into the monitored directory whose mask takes the export's own files would take
// its output again every pass: the monitor is refused, said once per setting, and takes up its
// files once a mask leaves the export's files alone. The same directory under another name
// (here a symbolic link) counts as the same.
TEST_F(MonitorThreadsTest, AMonitorThatWouldTakeItsOwnExportWaitsUntilItsSettingsChange) {
    WriteFile(watched.File("app.LOG"), "a 1\n");
    const std::string link = xdg.File("watched");
    ASSERT_EQ(::symlink(watched.Path().c_str(), link.c_str()), 0);
    const int index = AddMonitor(watched.Path(), "*.*", core::SendToFile);
    const auto set = [&](const std::string& mask) {
        records.Monitors.Update(records.Monitors.Share(index), [&](core::TMonitorRecord& m) {
            m.LogFileDir.Set(link);
            m.MatchFiles.Set(mask);
        });
    };
    set("*.*");
    ASSERT_TRUE(threads.Start());
    const std::vector<std::string> refused = {"*.*", "*.LOG", "2024*"};
    for (const std::string& mask : refused) {
        SCOPED_TRACE(mask);
        set(mask);
        const std::string text = "Monitor 0 exports to files in its own directory " +
                                 watched.Path() + "/, and its mask \"" + mask + "\" takes them";
        ASSERT_TRUE(WaitFor([&] { return ErrorLog().find(text) != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few passes
        const std::string log = ErrorLog();
        EXPECT_EQ(log.find(text, log.find(text) + 1), std::string::npos) << log;
        EXPECT_EQ(ListDir(watched.Path()), Names{"app.LOG"});
        EXPECT_EQ(ReadFile(watched.File("app.LOG")), "a 1\n");
    }

    set("app.*");
    ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few passes
    EXPECT_EQ(ListDir(watched.Path()), (Names{"20240131.LOG", "app.LOG"}));
    EXPECT_EQ(ReadFile(watched.File("20240131.LOG")), "a|1\r\n");
    EXPECT_EQ(ListDir(TrashDir() + "/files").size(), 1u);
}

// The disk of the monitored and the destination directory fills up: the export stops half way
// and the progress cannot be saved either. The thread keeps the progress and saves it once there
// is room; then the file goes on from there, and every line is in the destination once. Both
// ways of reading a file: plainly, and in lanes (a file of more than a megabyte).
TEST_F(MonitorThreadsTest, AFullDiskThatTakesTheProgressTooRepeatsNoLine) {
    struct FullDiskCase {
        std::string name;
        int lines;
        std::size_t room;  // bytes left free when the export begins
    };
    const std::vector<FullDiskCase> cases = {
        {"plain reading", 20000, 64 * 1024},
        {"two lanes", 150000, 512 * 1024},
    };
    const std::string disk = watched.File("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const FullDiskCase& fullDisk = cases[c];
        SCOPED_TRACE(fullDisk.name);
        const std::size_t trashed = ListDir(TrashDir() + "/files").size();
        const std::size_t logged = ErrorLog().size();
        const auto result = test::RunInPrivateMountNamespace([&](std::string& report) {
            // Few inodes: once they are used up, no progress file can be made whatever the
            // export's cut off line gives back.
            if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m,nr_inodes=32") != 0) {
                report = "mount failed";
                return 2;
            }
            const std::string in = disk + "/in";
            const std::string out = disk + "/out";
            ::mkdir(in.c_str(), 0755);
            ::mkdir(out.c_str(), 0755);
            std::string content;
            std::string expected;
            for (int i = 0; i < fullDisk.lines; ++i) {
                content += test::Numbered("n ", 100000 + i) + "\n";
                expected += test::Numbered("n|", 100000 + i) + "\r\n";
            }
            WriteFile(in + "/a.log", content);
            WriteFile(out + "/20240131.LOG", "");  // the export's first file needs no inode
            const std::size_t filled = test::FillFileSystem(disk);
            if (::truncate((disk + "/filler").c_str(),
                           static_cast<off_t>(filled - fullDisk.room)) != 0) {
                report = "truncate failed";
                return 2;
            }
            std::vector<std::string> inodes;
            for (int fd = 0; fd >= 0;) {
                inodes.push_back(disk +
                                 test::Numbered("/inode", static_cast<long long>(inodes.size())));
                fd = ::open(inodes.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            const int index = AddMonitor(in, "*.log", core::SendToFile);
            records.Monitors.Update(records.Monitors.Share(index),
                                    [&](core::TMonitorRecord& m) { m.LogFileDir.Set(out); });
            threads.Start();
            const bool full = WaitFor([&] {
                return ErrorLog().find("progress could not be saved", logged) != std::string::npos;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // passes on a full disk
            std::remove((disk + "/filler").c_str());
            for (const std::string& inode : inodes) {
                std::remove(inode.c_str());
            }
            const bool done =
                WaitFor([&] { return ListDir(TrashDir() + "/files").size() == trashed + 1; });
            threads.Stop();
            std::string written;
            for (const std::string& name : ListDir(out)) {
                written += ReadFile(out + "/" + name);
            }
            report = std::string(full ? "" : "the disk never filled; ") +
                     (done ? "" : "the file was never done; ") +
                     (written == expected
                          ? ""
                          : "the destination differs: " + std::to_string(written.size()) +
                                " bytes for " + std::to_string(expected.size()));
            return report.empty() ? 0 : 1;
        });
        if (!result) {
            GTEST_SKIP() << test::kNoMountNamespace;
        }
        EXPECT_EQ(result->status, 0) << result->report;
    }
}

TEST_F(MonitorThreadsTest, AMonitorWhoseFormatDoesNotExistWaitsForIt) {
    WriteFile(watched.File("a.log"), "a 1\n");
    const int index = AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    records.Monitors.Update(records.Monitors.Share(index),
                            [](core::TMonitorRecord& m) { m.FormatNumber = 8; });
    ASSERT_TRUE(threads.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few cycles
    EXPECT_EQ(ListDir(watched.Path()), Names{"a.log"});

    AddFormat(8, "");
    ASSERT_TRUE(WaitFor([&] { return store.Lines().size() == 1; }));
    EXPECT_EQ(store.Lines(), Names{"a|1"});
}

TEST_F(MonitorThreadsTest, WhenTheTrashFailsTwiceTheFileIsDeletedAndBothFailuresLogged) {
    WriteFile(xdg.File("Trash"), "a file where the trash should be");
    WriteFile(watched.File("a.log"), "a 1\n");
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());

    ASSERT_TRUE(
        WaitFor([&] { return ListDir(watched.Path()) == Names{"a.log"} && !ErrorLog().empty(); }));
    threads.Stop();
    EXPECT_EQ(store.Lines(), Names{"a|1"});
    const std::string log = ErrorLog();
    const std::string entry = "Error trying to delete to Recycle Bin : " + xdg.File("Trash/files");
    ASSERT_EQ(log.find(entry), 0u) << log;
    EXPECT_NE(log.find(entry, 1), std::string::npos) << log;
    EXPECT_EQ(ReadFile(watched.File("a.log")), "");
}

// With the program's own pauses (30 s and 20 s), a stop still ends every thread at once.
TEST(MonitorThreadsStop, StopEndsTheCoreAndEveryLogMonitorThread) {
    test::TempDir data;
    test::TempDir watched;
    test::DiagnosticsFixture diag(data.Dir());
    core::SharedRecords records;
    MonitorThreads threads(records, diag.diagnostics, diag.clock);
    for (int i = 0; i < 3; ++i) {
        const int format = records.LogFormats.AddLogFormat();
        core::TLogFormatRecord record = core::TLogFormatRecord::New();
        record.FormatNumber = 1;
        records.LogFormats.Set(format, record);
        const int index = records.Monitors.AddMonitor();
        records.Monitors.Update(records.Monitors.Share(index), [&](core::TMonitorRecord& m) {
            m.Active = true;
            m.MonitorDir.Set(watched.Path());
            m.MatchFiles.Set("*.log");
            m.SendTo = core::SendToFile;
            m.FormatNumber = 1;
        });
    }
    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return threads.ServedMonitors().size() == 3; }));
    threads.Stop();
    EXPECT_TRUE(threads.ServedMonitors().empty());
    ASSERT_TRUE(threads.Start());  // and starts again
    ASSERT_TRUE(WaitFor([&] { return threads.ServedMonitors().size() == 3; }));
}

}  // namespace
}  // namespace corvane::monitoring
