// The plain logic behind the desktop's dialogs: the send dialog's list coupling and message,
// the settings dialog's mapping, the about box's system line and how received text is shown.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <string>

#include "core/Text.h"
#include "syslog/SyslogNames.h"
#include "ui/AboutText.h"
#include "ui/ConfigForm.h"
#include "ui/SendMessageForm.h"
#include "windows/DisplayText.h"

namespace corvane::ui {
namespace {

using windows::DisplayText;

// A list position is itself the number the form works with, so these checks index straight by
// code. The expected text comes from the syslog name functions rather than from literals, which
// ties the lists to the wording used there.
TEST(SendMessageForm, ListsHoldDescriptionsInCodeOrderAndEveryPri) {
    const auto facilities = FacilityListItems();
    // The size must hold before the lookups below, since indexing a shorter vector would read past
    // its end.
    ASSERT_EQ(facilities.size(), 24u);
    // Position 8 is UUCP and 9 the clock daemon: the list follows wire codes, not members.
    EXPECT_EQ(facilities[8], syslog::FacilityDescription(syslog::CodeToFacility(8)));
    EXPECT_EQ(facilities[9],
              syslog::FacilityDescription(syslog::TIdSyslogFacility::sfClockDaemonOne));
    EXPECT_EQ(facilities[16],
              syslog::FacilityDescription(syslog::TIdSyslogFacility::sfLocalUseZero));
    const auto severities = SeverityListItems();
    ASSERT_EQ(severities.size(), 8u);
    EXPECT_EQ(severities[4], syslog::SeverityDescription(syslog::TIdSyslogSeverity::slWarning));
    const auto priorities = PriorityListItems();
    // 24 facilities times 8 severities give 192 values, and the highest is 23 * 8 + 7 = 191.
    ASSERT_EQ(priorities.size(), 192u);
    EXPECT_EQ(priorities.front(), "0");
    EXPECT_EQ(priorities.back(), "191");
}

// Positions read as facility, severity, priority, and the priority is facility * 8 + severity. A
// facility or severity choice keeps the other half of a new message (facility 1, severity 5), so
// facility 23 gives 23 * 8 + 5 = 189 and severity 3 gives 1 * 8 + 3 = 11. A priority choice is
// split the other way: 131 / 8 is 16, remainder 3.
TEST(SendMessageForm, ChoiceInOneListMovesTheOthersFromANewMessage) {
    struct Case {
        const char* what;
        SendListPositions got;
        SendListPositions expected;
    };
    // The opening row is the one where the lists disagree: 16 and 4 would make 132, yet the
    // priority list stands at 0.
    const Case cases[] = {
        {"new message", NewMessagePositions(), {1, 5, 13}},
        {"opening", OpeningPositions(), {16, 4, 0}},
        // Severity 3 chosen before does not stay: each choice starts from PRI 13.
        {"facility 23", FacilityChosen(23), {23, 5, 189}},
        {"facility 0", FacilityChosen(0), {0, 5, 5}},
        {"severity 3", SeverityChosen(3), {1, 3, 11}},
        {"severity 0", SeverityChosen(0), {1, 0, 8}},
        {"priority 131", PriorityChosen(131), {16, 3, 131}},
        {"priority 0", PriorityChosen(0), {0, 0, 0}},
        {"priority 191", PriorityChosen(191), {23, 7, 191}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.what;
    }
}

// The third position is ignored when the message is built. With {9, 5, 0} the PRI is 9 * 8 + 5 =
// 77, and with {0, 0, 77} it is 0. The first three rows disagree with their priority list on
// purpose; in the last one both agree on 189.
TEST(SendMessageForm, SentPriFollowsFacilityAndSeverityNotThePriorityList) {
    struct Case {
        SendListPositions lists;
        int pri;
        syslog::TIdSyslogFacility facility;
    };
    const Case cases[] = {
        {OpeningPositions(), 132, syslog::TIdSyslogFacility::sfLocalUseZero},
        {{0, 0, 77}, 0, syslog::TIdSyslogFacility::sfKernel},
        {{9, 5, 0}, 77, syslog::TIdSyslogFacility::sfClockDaemonOne},
        {{23, 5, 189}, 189, syslog::TIdSyslogFacility::sfLocalUseSeven},
    };
    for (const Case& c : cases) {
        const auto message = BuildSendMessage("hello", c.lists);
        // The optional has to hold a message before the lines below dereference it.
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->Pri(), c.pri);
        EXPECT_EQ(message->Facility(), c.facility);
        EXPECT_EQ(message->Msg.Text, "hello");
        EXPECT_FALSE(message->Hostname().empty());
    }
    // Empty text gives no message at all, even with valid list positions.
    EXPECT_FALSE(BuildSendMessage("", OpeningPositions()).has_value());
}

// The stored 7 lies outside the choices 0 to 2, so it opens as 0, and saving then replaces the 7
// for good. The choices are disabled because OpenNewLogWindow is false, but the choice is still
// written.
TEST(ConfigForm, UnknownNewLogTypeOpensAsPeerAndIsSavedAsZero) {
    core::TSettings settings;
    settings.NewLogType = 7;
    settings.OpenNewLogWindow = false;
    settings.RunAsService = true;
    settings.WindowWidth = 777;
    const ConfigControls controls = ControlsFromSettings(settings);
    EXPECT_EQ(controls.NewLogChoice, 0);
    EXPECT_FALSE(controls.ChoicesEnabled());
    EXPECT_TRUE(controls.InstallAsService);
    // Saving goes into the existing settings object, so values without a control survive; 777 is
    // there to show that.
    ControlsIntoSettings(controls, settings);
    EXPECT_EQ(settings.NewLogType, 0);
    EXPECT_EQ(settings.WindowWidth, 777);  // the dialog does not touch the geometry
}

TEST(ConfigForm, EveryChoiceRoundTrips) {
    for (int choice = 0; choice <= 2; ++choice) {
        core::TSettings settings;
        ConfigControls controls;
        controls.ShowMainWindowStartup = false;
        controls.ShowLogWindowStartup = false;
        controls.AutoScrollLogWindow = false;
        controls.OpenNewLogWindow = false;  // greyed out, and still saved
        controls.NewLogChoice = choice;
        ControlsIntoSettings(controls, settings);
        // The stored value is checked between the two conversions, so a pair of errors that cancel
        // each other out cannot pass.
        EXPECT_EQ(settings.NewLogType, choice);
        const ConfigControls back = ControlsFromSettings(settings);
        EXPECT_EQ(back.NewLogChoice, choice);
        EXPECT_FALSE(back.ShowMainWindowStartup);
        EXPECT_FALSE(back.ShowLogWindowStartup);
        EXPECT_FALSE(back.AutoScrollLogWindow);
        EXPECT_FALSE(back.OpenNewLogWindow);
    }
}

TEST(AboutText, OperatingSystemLineNamesTheKernelRelease) {
    utsname names{};
    // The release string is compared below, so the system call must have filled the structure
    // first.
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(OperatingSystemText(), std::string("Linux (") + names.release + ")");
    EXPECT_EQ(OperatingSystemText("Linux", "6.1.0-18-amd64"), "Linux (6.1.0-18-amd64)");
    EXPECT_EQ(OperatingSystemText("FreeBSD", "14.0"), "Unknown Operating System");
}

// Well-formed UTF-8 keeps its multi-byte characters and only control characters become escapes. In
// the malformed cases each byte stands alone: 0x80 to 0x9F appear as \xNN, while 0xA0 and above
// become two UTF-8 bytes, so 0xE9 turns into C3 A9.
TEST(DisplayText, Utf8StaysLatin1IsReadByteForByteControlsAreShown) {
    struct Case {
        std::string in;
        std::string out;
        bool utf8;
    };
    // A \x escape in a literal swallows each hex digit that follows, so the character after one
    // must not be a hex digit, as with "!" and "y" here. The zero byte is joined on separately
    // because a string built from a plain literal would end there.
    const Case cases[] = {
        {"plain text", "plain text", true},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", true},
        {"tab\there\r\n", "tab\\there\\r\\n", true},
        {"esc\x1b[31m", "esc\\x1b[31m", true},
        {"del\x7f", "del\\x7f", true},
        {"nul" + std::string(1, '\0') + "x", "nul\\x00x", true},
        // Not UTF-8: read as Latin-1, so 0xE9 is e acute and 0xA0 a no-break space.
        {"caf\xe9\xa0!", "caf\xc3\xa9\xc2\xa0!", false},
        // A Latin-1 C1 control is shown as the one byte that came.
        {"x\x85y\xff", "x\\x85y\xc3\xbf", false},
        {"over\xc0\xaf", "over\xc3\x80\xc2\xaf", false},         // overlong slash
        {"sur\xed\xa0\x80", "sur\xc3\xad\xc2\xa0\\x80", false},  // surrogate
        {"cut\xe2\x82", "cut\xc3\xa2\\x82", false},
        {"big\xf4\x90\x80\x80", "big\xc3\xb4\\x90\\x80\\x80", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(core::IsWellFormedUtf8(c.in), c.utf8) << c.in;
        EXPECT_EQ(DisplayText(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace corvane::ui
