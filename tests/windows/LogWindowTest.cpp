/*
 * Checks the model behind one log window: its bounded list of rows, the search, hiding into the
 * tray and the CSV export. AddMessage gives each row the next sequence number and tells the
 * observers; selection and lookup by sequence therefore survive the trimming of old rows. A
 * recording view logs the calls the model makes, and dialogs take their answers from a queue that
 * must be filled before the call that asks. Two export cases run in a child process, because they
 * change mounts or the result of writes, which must not reach the other tests.
 */
#include "windows/LogWindow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/MountNamespace.h"
#include "support/ScriptedInteraction.h"
#include "support/TestSupport.h"
#include "support/ZeroWrites.h"
#include "windows/LogWindowTestSupport.h"

namespace corvane::windows {
namespace {

using test::MakeMessage;
using FindResult = LogWindowModel::FindResult;
using SaveResult = LogWindowModel::SaveResult;

// An ASSERT macro returns from the function it stands in, so this has to return void; a failure
// ends the loop here but does not stop the calling test.
void AddTexts(LogWindowModel& window, std::initializer_list<const char*> texts) {
    for (const char* text : texts) {
        ASSERT_TRUE(window.AddMessage(MakeMessage(text)));
    }
}

// Writes all three kinds of callback into one list of texts, so the order between additions, trims
// and clears can be compared and not just their number.
class EventRecorder final : public LogWindowObserver {
  public:
    std::vector<std::string> events;
    void RowAdded(const LogWindowModel&, std::uint64_t sequence, const TLogRow& row) override {
        events.push_back("add " + std::to_string(sequence) + " " + row.Message);
    }
    void RowsTrimmed(const LogWindowModel&, std::size_t count) override {
        events.push_back("trim " + std::to_string(count));
    }
    void RowsCleared(const LogWindowModel&) override { events.push_back("clear"); }
};

// --- Rows ---

TEST(LogWindow, The1001stRowDropsTheOldest50Leaving951) {
    LogWindowModel window("Logger [Root]", 100, true);
    for (int i = 0; i < 1000; ++i) {
        window.AddMessage(MakeMessage(corvane::test::Numbered("m", i)));
    }
    // Exactly 1000 rows are still within the limit; the trim comes with the row that would exceed
    // it.
    EXPECT_EQ(window.RowCount(), 1000u);
    EXPECT_EQ(window.PanelText(1), "1000");

    window.AddMessage(MakeMessage("m1000"));
    // 1000 - 50 + 1 = 951. The rows m0 to m49 are gone, so m50 is at index 0 and m1000 at index
    // 950.
    EXPECT_EQ(window.RowCount(), 951u);
    EXPECT_EQ(window.PanelText(1), "951");
    EXPECT_EQ(window.Row(0)->Message, "m50");
    EXPECT_EQ(window.Row(950)->Message, "m1000");
    EXPECT_FALSE(window.Row(951).has_value());
}

TEST(LogWindow, ObserverSeesTrimBeforeTheRowThatCausedIt) {
    LogWindowModel window("Logger [Root]", 100, true);
    EventRecorder recorder;
    window.AddObserver(&recorder);
    for (int i = 0; i <= 1000; ++i) {
        window.AddMessage(MakeMessage(corvane::test::Numbered("m", i)));
    }
    // 1001 additions and one trim. The trim is reported before the new row, so an observer that
    // mirrors the list removes its oldest rows first and then appends.
    ASSERT_EQ(recorder.events.size(), 1002u);
    EXPECT_EQ(recorder.events[999], "add 999 m999");
    EXPECT_EQ(recorder.events[1000], "trim 50");
    EXPECT_EQ(recorder.events[1001], "add 1000 m1000");
    // Rows are reached by sequence number whatever was trimmed before them.
    EXPECT_FALSE(window.RowBySequence(49).has_value());
    // Sequence 50 is now at index 0, so the two numbers must not be mixed up once a trim has
    // happened.
    EXPECT_EQ(window.RowBySequence(50)->Message, "m50");
}

TEST(LogWindow, ClearRowsEmptiesRowsAndPanel1AndKeepsSequencesGoing) {
    LogWindowModel window("Logger [Root]", 100, true);
    EventRecorder recorder;
    window.AddObserver(&recorder);
    AddTexts(window, {"a", "b"});
    window.ClearRows();
    EXPECT_EQ(window.RowCount(), 0u);
    EXPECT_EQ(window.PanelText(1), "");
    AddTexts(window, {"c"});
    EXPECT_EQ(window.PanelText(1), "1");
    // The first row after the clear gets sequence 2, not 0, so a number remembered from before the
    // clear cannot point at a new row.
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"add 0 a", "add 1 b", "clear", "add 2 c"}));

    window.RemoveObserver(&recorder);
    AddTexts(window, {"d"});
    EXPECT_EQ(recorder.events.size(), 4u);
}

TEST(LogWindow, StartsHiddenWithoutRowsAndWithAutoScrollFromSettings) {
    // The last argument is the starting auto-scroll state, which ToggleAutoScroll flips at the
    // end.
    LogWindowModel window("Logger [Peer - 10.0.0.5]", 101, false);
    EXPECT_FALSE(window.Visible());
    EXPECT_FALSE(window.HasTrayIcon());
    EXPECT_FALSE(window.AutoScroll());
    EXPECT_FALSE(window.CloseAllowed());
    EXPECT_EQ(window.MaxRows(), 1000);
    EXPECT_EQ(window.RowCount(), 0u);
    EXPECT_EQ(window.PanelText(0), "");
    EXPECT_EQ(window.PanelText(1), "");
    window.ToggleAutoScroll();
    EXPECT_TRUE(window.AutoScroll());
}

TEST(LogWindow, TrayTipIsCaptionCutTo63BytesOnACharacterBoundary) {
    EXPECT_EQ(LogWindowModel("Logger [Root]", 100, true).TrayTip(), "Logger [Root]");
    // The caption has 8 + 60 + 1 = 69 bytes, so the cut at 63 takes the closing bracket and the
    // last five letters.
    const std::string longName(60, 'x');
    EXPECT_EQ(LogWindowModel("Logger [" + longName + "]", 101, true).TrayTip(),
              ("Logger [" + longName).substr(0, 63));
    // 8 + 54 bytes, then a two-byte letter that would straddle byte 63.
    const std::string caption = "Logger [" + std::string(54, 'y') + "\xC3\xA9" + "]";
    // The two-byte letter would fill bytes 63 and 64. Cutting at 63 would leave half of it, so the
    // tip stops at 62 bytes.
    EXPECT_EQ(LogWindowModel(caption, 102, true).TrayTip(), caption.substr(0, 62));
}

// --- Scrolling decisions the view follows ---

TEST(LogWindow, HiddenWindowKeepsAddingRowsAndDoesNotScroll) {
    LogWindowModel window("Logger [Root]", 100, true);
    AddTexts(window, {"a", "b"});
    EXPECT_EQ(window.RowCount(), 2u);
    // Rows are there, but a hidden window gives no row to scroll to; once shown, it names the last
    // of the two.
    EXPECT_FALSE(window.RowToScrollAfterAdd().has_value());

    auto log = test::AttachRecordingView(window);
    window.Show();
    EXPECT_EQ(window.RowToScrollAfterAdd(), 1u);
    window.SetAutoScroll(false);
    EXPECT_FALSE(window.RowToScrollAfterAdd().has_value());
}

TEST(LogWindow, WithAutoScrollOffATrimKeepsTheSelectedRowInView) {
    LogWindowModel window("Logger [Root]", 100, false);
    for (int i = 0; i < 1000; ++i) {
        window.AddMessage(MakeMessage("m"));
    }
    window.SetSelectedSequence(500);
    window.AddMessage(MakeMessage("m"));
    // The result is a sequence number, not an index: after 50 rows are trimmed, the selected row
    // 500 is at index 450.
    EXPECT_EQ(window.RowToScrollAfterTrim(), 500u);
    window.SetAutoScroll(true);
    // With auto-scroll on, the move to the newly added row decides the position, so the trim asks
    // for none.
    EXPECT_FALSE(window.RowToScrollAfterTrim().has_value());
}

// --- Find ---

class LogWindowFind : public ::testing::Test {
  protected:
    // The four rows get the sequences 0 to 3, which the cases compare with SelectedSequence.
    void SetUp() override {
        // Only row 1 and row 3 carry the word in their Message; row 0 has it elsewhere.
        window.AddMessage(MakeMessage("all fine", "10.0.0.9", 13, "errorhost"));
        window.AddMessage(MakeMessage("disk error on sda"));
        window.AddMessage(MakeMessage("link up"));
        window.AddMessage(MakeMessage("Fan ERROR again"));
    }
    LogWindowModel window{"Logger [Root]", 100, true};
    corvane::test::ScriptedInteraction ui;
};

TEST_F(LogWindowFind, UpperCaseTextFindsLowerCaseMessageAndF3GoesOnToTheEnd) {
    ui.QueueAnswer("ERROR");
    window.SetStatusText("old");
    // The answer is folded to "error" before the comparison, which matches "disk error" in row 1.
    // A hit also clears the old status text.
    EXPECT_EQ(window.Find(ui), FindResult::Found);
    EXPECT_EQ(ui.Asked(),
              (std::vector<std::string>{"InputBox Search|Please enter text to search for|"}));
    EXPECT_EQ(window.SearchText(), "error");
    EXPECT_EQ(window.SelectedSequence(), 1u);
    EXPECT_EQ(window.PanelText(0), "");

    EXPECT_EQ(window.FindAgain(ui), FindResult::Found);
    EXPECT_EQ(window.SelectedSequence(), 3u);

    // The search continues below row 3 and does not wrap around to row 1. The selection stays on
    // the last hit.
    EXPECT_EQ(window.FindAgain(ui), FindResult::EndOfSearch);
    EXPECT_EQ(window.PanelText(0), "End of Search");
    EXPECT_EQ(window.SelectedSequence(), 3u);
    // FindAgain reused the stored text; the one question came from Find.
    EXPECT_EQ(ui.Asked().size(), 1u);
}

TEST_F(LogWindowFind, OtherColumnsAreNotSearched) {
    // Row 0 holds each of these texts in another column: its priority 13 is 1 * 8 + 5, shown as
    // "UserLevel" and "Notice".
    for (const char* text : {"10.0.0.9", "errorhost", "Notice", "UserLevel", "13"}) {
        ui.QueueAnswer(text);
        EXPECT_EQ(window.Find(ui), FindResult::EndOfSearch) << text;
        EXPECT_EQ(window.PanelText(0), "End of Search");
    }
}

TEST_F(LogWindowFind, F3WithoutSelectionAsksLikeFind) {
    // Without a selection FindAgain takes the same path as Find, so it needs a queued answer.
    ui.QueueAnswer("link");
    EXPECT_EQ(window.FindAgain(ui), FindResult::Found);
    EXPECT_EQ(ui.Asked().size(), 1u);
    EXPECT_EQ(window.SelectedSequence(), 2u);
}

TEST_F(LogWindowFind, CancelOrEmptyAnswerLeavesSearchTextEmptyAndStops) {
    ui.QueueAnswer("disk");
    // A successful search first leaves "disk" as the search text, so the checks below prove that
    // cancelling empties it.
    ASSERT_EQ(window.Find(ui), FindResult::Found);
    window.SetStatusText("kept");
    ui.QueueAnswer(std::nullopt);
    EXPECT_EQ(window.Find(ui), FindResult::Cancelled);
    EXPECT_EQ(window.SearchText(), "");
    EXPECT_EQ(window.PanelText(0), "kept");
    ui.QueueAnswer("");
    EXPECT_EQ(window.Find(ui), FindResult::Cancelled);
    EXPECT_EQ(window.SearchText(), "");
}

TEST_F(LogWindowFind, F3WithASelectedRowBeforeAnyFindEndsTheSearch) {
    // FindAgain decides by the selection whether to ask. A row is selected here, so it searches
    // with the still empty text and reports the end instead of matching every row.
    window.SetSelectedSequence(0);
    EXPECT_EQ(window.FindAgain(ui), FindResult::EndOfSearch);
    EXPECT_TRUE(ui.Asked().empty());
    EXPECT_EQ(window.PanelText(0), "End of Search");
}

TEST_F(LogWindowFind, F3AfterTheSelectedRowWasClearedAsksAgain) {
    window.SetSelectedSequence(1);
    window.ClearRows();
    // ClearRows drops the selection as well, which sends FindAgain back to asking.
    EXPECT_FALSE(window.SelectedSequence().has_value());
    ui.QueueAnswer("x");
    EXPECT_EQ(window.FindAgain(ui), FindResult::EndOfSearch);
    EXPECT_EQ(ui.Asked().size(), 1u);
}

TEST_F(LogWindowFind, OnlyAsciiLettersAreFolded) {
    window.AddMessage(MakeMessage("Gr\xC3\x9C\xC3\x9F"));  // "GrÜß"
    ui.QueueAnswer("gr\xC3\xBC");                          // "grü" does not fold onto "GrÜ"
    // The bytes of the two letters differ, c3 9c against c3 bc, and folding leaves both alone. The
    // second try succeeds because only its "GR" has to be folded.
    EXPECT_EQ(window.Find(ui), FindResult::EndOfSearch);
    ui.QueueAnswer("GR\xC3\x9C");
    EXPECT_EQ(window.Find(ui), FindResult::Found);
    EXPECT_EQ(window.SelectedSequence(), 4u);
}

// --- Closing and the tray ---

TEST(LogWindowClose, CloseLogWindowOnRootOnlyShowsTheRefusal) {
    LogWindowModel window(std::string(LogWindowModel::kRootCaption), 100, true);
    auto log = test::AttachRecordingView(window);
    window.Show();
    // Forgets the Show call, so the empty list below proves that the refused close did not touch
    // the view.
    log->calls.clear();
    window.CloseLogWindow();
    EXPECT_EQ(window.PanelText(0), "You cannot close the Root Logger Window");
    EXPECT_FALSE(window.CloseAllowed());
    EXPECT_TRUE(window.Visible());
    EXPECT_TRUE(log->calls.empty());
}

TEST(LogWindowClose, CloseButtonPutsTheWindowInTheTray) {
    LogWindowModel window("Logger [Filter - Routers]", 101, true);
    auto log = test::AttachRecordingView(window);
    window.Show();
    window.Close();
    EXPECT_FALSE(window.Visible());
    EXPECT_TRUE(window.HasTrayIcon());
    // The icon is added before the window is hidden, so there is no moment at which the user can
    // reach neither of them.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"Show", "AddTrayIcon", "Hide"}));
}

TEST(LogWindowClose, WindowStaysOpenWhenTheTrayIconCannotBeAdded) {
    LogWindowModel window("Logger [Root]", 100, true);
    auto log = test::AttachRecordingView(window);
    window.Show();
    // From here the view refuses to add an icon. Hiding depends on that step, so Close and
    // HideToTray both leave the window on screen.
    log->trayWorks = false;
    window.Close();
    EXPECT_TRUE(window.Visible());
    EXPECT_FALSE(window.HasTrayIcon());
    EXPECT_FALSE(window.HideToTray());
}

TEST(LogWindowClose, CloseLogWindowHidesWithoutTrayIconAndShowHideBringsItBack) {
    LogWindowModel window("Logger [Peer - 10.0.0.7]", 102, true);
    auto log = test::AttachRecordingView(window);
    window.Show();
    window.CloseLogWindow();
    // CloseLogWindow sets CloseAllowed for good: the window is only hidden, its model goes on
    // taking messages, and from now on Close skips the tray icon.
    EXPECT_TRUE(window.CloseAllowed());
    EXPECT_FALSE(window.Visible());
    EXPECT_FALSE(window.HasTrayIcon());
    window.AddMessage(MakeMessage("still arriving"));
    EXPECT_EQ(window.RowCount(), 1u);

    window.ShowHide(0);  // the Windows-menu entry
    EXPECT_TRUE(window.Visible());
    window.Close();  // every later close hides without an icon
    EXPECT_FALSE(window.Visible());
    EXPECT_FALSE(window.HasTrayIcon());
    EXPECT_EQ(log->calls, (std::vector<std::string>{"Show", "Hide", "ShowFromTray", "Hide"}));
}

TEST(LogWindowClose, CloseLogWindowFromTheTrayMenuRemovesTheIcon) {
    LogWindowModel window("Logger [Filter - Fw]", 103, true);
    auto log = test::AttachRecordingView(window);
    // The window already has its icon here, so closing must remove it, or an icon would remain for
    // a closed window. The second Hide comes although the window is hidden already.
    ASSERT_TRUE(window.HideToTray());
    window.CloseLogWindow();
    EXPECT_FALSE(window.HasTrayIcon());
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"AddTrayIcon", "Hide", "RemoveTrayIcon", "Hide"}));
}

TEST(LogWindowTray, ShowHideModes) {
    LogWindowModel window("Logger [Root]", 100, true);
    auto log = test::AttachRecordingView(window);
    // Mode 2 shows the window, mode 1 hides it in the tray and mode 0 switches between the two.
    // The first call logs no RemoveTrayIcon because there is no icon yet.
    window.ShowHide(2);
    EXPECT_TRUE(window.Visible());
    window.ShowHide(0);
    EXPECT_FALSE(window.Visible());
    EXPECT_TRUE(window.HasTrayIcon());
    window.ShowHide(0);
    EXPECT_TRUE(window.Visible());
    EXPECT_FALSE(window.HasTrayIcon());
    window.ShowHide(1);
    EXPECT_TRUE(window.HasTrayIcon());
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"ShowFromTray", "AddTrayIcon", "Hide", "RemoveTrayIcon",
                                        "ShowFromTray", "AddTrayIcon", "Hide"}));
}

TEST(LogWindowTray, WithoutAViewNothingIsHidden) {
    LogWindowModel window("Logger [Root]", 100, true);
    window.Show();
    // Only a view can add the icon, so without one the window refuses to hide.
    EXPECT_FALSE(window.HideToTray());
    EXPECT_TRUE(window.Visible());
}

TEST(LogWindowTray, DestroyingAWindowRemovesItsTrayIcon) {
    auto window = std::make_unique<LogWindowModel>("Logger [Root]", 100, true);
    auto log = test::AttachRecordingView(*window);
    window->HideToTray();
    window.reset();
    // The log is read after the model is gone, so it must not be owned by the model alone.
    EXPECT_EQ(log->calls.back(), "RemoveTrayIcon");
}

// --- CSV export ---

class LogWindowCsv : public ::testing::Test {
  protected:
    // Each case gets a new window, an empty answer queue and its own directory, so files of one
    // case do not meet those of another.
    LogWindowModel window{"Logger [Root]", 100, true};
    corvane::test::ScriptedInteraction ui;
    corvane::test::TempDir dir;
};

// The expected question: the dialog's title, then pairs of a filter's label and its pattern.
constexpr const char* kCsvDialog =
    "SaveFileDialog Save CSV List|Comma Delimited|*.csv|Text File|*.txt|All Files|*.*|";

TEST_F(LogWindowCsv, EmptyWindowWritesAnEmptyFile) {
    ui.QueueAnswer(dir.File("out.csv"));
    EXPECT_EQ(window.SaveToCsv(ui), SaveResult::Saved);
    EXPECT_EQ(ui.Asked(), std::vector<std::string>{kCsvDialog});
    EXPECT_TRUE(corvane::test::FileExists(dir.File("out.csv")));
    // The export writes no header line, so a window without rows gives a file of zero bytes, and
    // that counts as saved.
    EXPECT_EQ(corvane::test::ReadFile(dir.File("out.csv")), "");
    EXPECT_EQ(window.PanelText(0), "** File Saved **");
}

// A quote inside a value is doubled, so that a CSV reader keeps the value whole.
TEST_F(LogWindowCsv, RowsOldestFirstWithInnerQuotesDoubled) {
    window.AddMessage(MakeMessage("first", "10.0.0.5", 16 * 8 + 3, "gw", {2024, 1, 9, 8, 5, 3, 0}));
    window.AddMessage(
        MakeMessage("he said \"no\"", "10.0.0.6", 13, "h2", {2024, 12, 31, 23, 59, 59, 0}));
    ui.QueueAnswer(dir.File("out.csv"));
    ASSERT_EQ(window.SaveToCsv(ui), SaveResult::Saved);
    EXPECT_EQ(
        corvane::test::ReadFile(dir.File("out.csv")),
        "\"09 Jan 2024 08:05:03\",\"10.0.0.5\",\"first\",\"gw\",\"Error\",\"LocalUse0\",\"131\"\r\n"
        "\"31 Dec 2024 23:59:59\",\"10.0.0.6\",\"he said \"\"no\"\"\",\"h2\",\"Notice\","
        "\"UserLevel\",\"13\"\r\n");
}

TEST_F(LogWindowCsv, CancelledDialogWritesNothing) {
    // A nullopt answer is a dismissed dialog, which ends the export before any file is touched.
    ui.QueueAnswer(std::nullopt);
    EXPECT_EQ(window.SaveToCsv(ui), SaveResult::Cancelled);
    EXPECT_EQ(window.PanelText(0), "");
}

TEST_F(LogWindowCsv, ExistingFileIsKeptOnNoAndReplacedOnYes) {
    const std::string path = dir.File("old.csv");
    corvane::test::WriteFile(path, "keep me");
    window.AddMessage(MakeMessage("new"));

    ui.QueueAnswer(path);
    // The erase question is asked only when the path exists. On no, the old content and the status
    // text both stay as they were.
    ui.QueueYesNo(false);
    EXPECT_EQ(window.SaveToCsv(ui), SaveResult::Declined);
    EXPECT_EQ(ui.Asked(), (std::vector<std::string>{kCsvDialog, "YesNo Erase " + path + "?"}));
    EXPECT_EQ(corvane::test::ReadFile(path), "keep me");
    EXPECT_EQ(window.PanelText(0), "");

    ui.QueueAnswer(path);
    // On yes, the old file is deleted first and a new one is written, so nothing of "keep me" is
    // left.
    ui.QueueYesNo(true);
    EXPECT_EQ(window.SaveToCsv(ui), SaveResult::Saved);
    EXPECT_NE(corvane::test::ReadFile(path).find("\"new\""), std::string::npos);
    EXPECT_EQ(window.PanelText(0), "** File Saved **");
}

TEST_F(LogWindowCsv, UndeletableFileShowsErrorAndStops) {
    const std::string path = dir.File("adir");
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a directory cannot be unlinked
    ui.QueueAnswer(path);
    ui.QueueYesNo(true);
    EXPECT_EQ(window.SaveToCsv(ui), SaveResult::DeleteFailed);
    // The order is dialog, question, error: the deletion is tried only after the user has agreed,
    // and its failure ends the export before anything is written.
    EXPECT_EQ(ui.Asked(), (std::vector<std::string>{kCsvDialog, "YesNo Erase " + path + "?",
                                                    "Error Unable to Delete file"}));
    EXPECT_EQ(window.PanelText(0), "");
}

TEST_F(LogWindowCsv, FileThatCannotBeCreatedStopsWithoutMessage) {
    // The directory "missing" does not exist, so there is nothing to erase and no question;
    // creating the file fails, and the result alone tells the caller.
    ui.QueueAnswer(dir.File("missing/out.csv"));
    EXPECT_EQ(window.SaveToCsv(ui), SaveResult::CreateFailed);
    EXPECT_EQ(ui.Asked(), std::vector<std::string>{kCsvDialog});
    EXPECT_EQ(window.PanelText(0), "");
}

TEST_F(LogWindowCsv, FullDiskIsAnIoErrorNotASavedFile) {
    // The messages alone come to 1000 * 200 = 200000 bytes, far more than the 16 * 1024 = 16384
    // bytes of the file system mounted below, so the export must run out of space.
    for (int i = 0; i < 1000; ++i) {
        window.AddMessage(MakeMessage(std::string(200, 'x')));
    }
    const std::string mountPoint = dir.File("full");
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    // The child reports through its exit status and a text, because checks failing inside it would
    // not count in this process. Status 0 means the write failure was noticed, 1 that it was
    // missed, and 10 that the mount failed.
    const auto child = corvane::test::RunInPrivateMountNamespace([&](std::string& report) {
        if (!corvane::test::MountTmpfs(mountPoint, 16 * 1024)) {
            return 10;
        }
        ui.QueueAnswer(mountPoint + "/out.csv");
        const bool written = window.SaveToCsv(ui) != SaveResult::WriteFailed;
        for (const std::string& line : ui.Asked()) {
            report += line + "\n";
        }
        // The status panel goes into the report to show that "** File Saved **" did not appear.
        report += "status: " + window.PanelText(0) + "\n";
        return written ? 1 : 0;
    });
    // No result means the private namespace could not be set up, so the case is skipped rather
    // than failed.
    if (!child) {
        GTEST_SKIP() << corvane::test::kNoMountNamespace;
    }
    EXPECT_EQ(child->status, 0);
    EXPECT_EQ(child->report, std::string(kCsvDialog) + "\nError File I/O error.\nstatus: \n");
}

TEST_F(LogWindowCsv, AFileThatTakesNoBytesIsAnIoErrorNotAHang) {
    window.AddMessage(MakeMessage("one"));
    const auto child = corvane::test::RunInChild([&](std::string& report) {
        // The export opens the lowest free descriptor, which is the one this probe gets.
        const int next = ::dup(0);
        ::close(next);
        // A write that returns 0 sets no error, so a loop that only checks for negative results
        // would try the same bytes forever. The export has to treat 0 as a failure.
        if (!corvane::test::MakeWritesReturnZero(next)) {
            return 10;
        }
        ::alarm(20);  // an endless loop ends the child with SIGALRM
        ui.QueueAnswer(dir.File("out.csv"));
        const bool written = window.SaveToCsv(ui) != SaveResult::WriteFailed;
        for (const std::string& line : ui.Asked()) {
            report += line + "\n";
        }
        return written ? 1 : 0;
    });
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.report, std::string(kCsvDialog) + "\nError File I/O error.\n");
    // The file was created before the first write, so it exists, but it is empty.
    EXPECT_EQ(corvane::test::ReadFile(dir.File("out.csv")), "");
}

}  // namespace
}  // namespace corvane::windows
