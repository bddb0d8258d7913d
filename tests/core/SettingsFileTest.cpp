/*
 * Exercises loading and saving of CORVANE.INI in temporary directories. The tests write a text by
 * hand or through SaveSettings, load it again and compare the fields, so reader and writer are
 * checked against each other as well as against fixed texts. They pin down the defaults, the
 * number rules, which occurrence of a repeated key counts, and what a save must leave alone.
 * Failing writes, damaged content and random bytes are covered too, the last partly through
 * IniDocument in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "core/SettingsFile.h"
#include "support/TestSupport.h"

using namespace corvane::core;
using corvane::test::TempDir;

namespace {

// Compares the window, start-up and service fields. The receive limits, database values and
// listener keys are not compared here, so a test that changes those has to check them itself.
void ExpectSame(const TSettings& actual, const TSettings& expected) {
    EXPECT_EQ(actual.ShowLogWindowStartup, expected.ShowLogWindowStartup);
    EXPECT_EQ(actual.ShowMainWindowStartup, expected.ShowMainWindowStartup);
    EXPECT_EQ(actual.AutoScrollLogWindow, expected.AutoScrollLogWindow);
    EXPECT_EQ(actual.OpenNewLogWindow, expected.OpenNewLogWindow);
    EXPECT_EQ(actual.NewLogType, expected.NewLogType);
    EXPECT_EQ(actual.WindowTop, expected.WindowTop);
    EXPECT_EQ(actual.WindowLeft, expected.WindowLeft);
    EXPECT_EQ(actual.WindowWidth, expected.WindowWidth);
    EXPECT_EQ(actual.WindowHeight, expected.WindowHeight);
    EXPECT_EQ(actual.ColumnWidths, expected.ColumnWidths);
    EXPECT_EQ(actual.RunAsService, expected.RunAsService);
}

// Every value set here differs from its default, so a key that is not written or not read back
// shows up as a difference in ExpectSame.
TSettings Unusual() {
    TSettings s;
    s.ShowLogWindowStartup = false;
    s.ShowMainWindowStartup = false;
    s.AutoScrollLogWindow = false;
    s.OpenNewLogWindow = false;
    s.NewLogType = 2;
    s.WindowTop = -20;
    s.WindowLeft = 15;
    s.WindowWidth = 800;
    s.WindowHeight = 600;
    // Seven different widths, so that two swapped columns are noticed.
    s.ColumnWidths = {1, 2, 3, 4, 5, 6, 7};
    s.RunAsService = true;
    return s;
}

// The exact text of a new file saved from Unusual(). The receive, database and listener keys are
// absent although SaveSettings gets a full TSettings: Unusual() leaves them at their defaults, and
// a new file must not list them.
const char* const kNewFileText =
    "[Config]\n"
    "SHOW_LOG_WINDOW_STARTUP=0\n"
    "SHOW_MAIN_WINDOW_STARTUP=0\n"
    "AUTO_SCROLL_LOG_WINDOW=0\n"
    "OPEN_NEW_LOG_WINDOW=0\n"
    "RUN_AS_SERVICE=1\n"
    "NEW_LOG_TYPE=2\n"
    "[Logger]\n"
    "WindowTop=-20\n"
    "WindowLeft=15\n"
    "WindowWidth=800\n"
    "WindowHeight=600\n"
    "COL_0=1\n"
    "COL_1=2\n"
    "COL_2=3\n"
    "COL_3=4\n"
    "COL_4=5\n"
    "COL_5=6\n"
    "COL_6=7\n";

}  // namespace

TEST(SettingsFile, NoFileGivesTheDefaultsAndCreatesNone) {
    TempDir data;
    const TSettings settings = LoadSettings(data.Dir());
    EXPECT_TRUE(settings.ShowLogWindowStartup);
    EXPECT_TRUE(settings.ShowMainWindowStartup);
    EXPECT_TRUE(settings.AutoScrollLogWindow);
    EXPECT_TRUE(settings.OpenNewLogWindow);
    EXPECT_EQ(settings.NewLogType, 0);
    EXPECT_EQ(settings.WindowTop, 300);
    EXPECT_EQ(settings.WindowLeft, 300);
    EXPECT_EQ(settings.WindowWidth, 500);
    EXPECT_EQ(settings.WindowHeight, 340);
    EXPECT_EQ(settings.ColumnWidths, (std::array<std::int32_t, 7>{120, 100, 200, 100, 80, 80, 50}));
    EXPECT_FALSE(settings.RunAsService);
    // Loading must not write a file with the defaults; the directory stays empty.
    EXPECT_TRUE(corvane::test::ListDir(data.Path()).empty());
}

TEST(SettingsFile, ValuesAreReadByTheNumberRules) {
    // Each text is checked against all three fields. Those it does not set must keep their
    // defaults true, 0 and 300, so a value that lands in the wrong field fails as well.
    struct Case {
        const char* text;
        bool showMain;
        int newLogType;
        int windowTop;
    };
    // NEW_LOG_TYPE keeps one byte: 258 is 0x102 and gives 2, -1 gives 255. Hexadecimal may fill
    // all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is out of range and leaves the
    // default. Of repeated keys the first counts, also across repeated sections, which is why 44
    // wins over 55 and 66. The smallest value is written as a subtraction because 2147483648 does
    // not fit an int.
    const Case cases[] = {
        {"[Config]\nSHOW_MAIN_WINDOW_STARTUP=yes\n", true, 0, 300},  // not a number
        {"[Config]\nSHOW_MAIN_WINDOW_STARTUP=2\n", true, 0, 300},
        {"[Config]\nSHOW_MAIN_WINDOW_STARTUP=0\n", false, 0, 300},
        {"[Config]\nSHOW_MAIN_WINDOW_STARTUP = 0 \n", false, 0, 300},
        {"[config]\nshow_main_window_startup=0\n", false, 0, 300},  // names ignore case
        {"[Config]\nNEW_LOG_TYPE=258\n", true, 2, 300},             // low 8 bits
        {"[Config]\nNEW_LOG_TYPE=-1\n", true, 255, 300},
        {"[Logger]\nWindowTop=0x10\n", true, 0, 16},
        {"[Logger]\nWindowTop=0X1f\n", true, 0, 31},
        {"[Logger]\nWindowTop=$20\n", true, 0, 32},
        {"[Logger]\nWindowTop=$FFFFFFFF\n", true, 0, -1},
        {"[Logger]\nWindowTop=-45\n", true, 0, -45},
        {"[Logger]\nWindowTop=+7\n", true, 0, 7},
        {"[Logger]\nWindowTop=2147483647\n", true, 0, 2147483647},
        {"[Logger]\nWindowTop=-2147483648\n", true, 0, -2147483647 - 1},
        {"[Logger]\nWindowTop=2147483648\n", true, 0, 300},  // out of range
        {"[Logger]\nWindowTop=0x100000000\n", true, 0, 300},
        {"[Logger]\nWindowTop=12abc\n", true, 0, 300},
        {"[Logger]\nWindowTop=\n", true, 0, 300},
        {"[Logger]\nWindowTop=0x\n", true, 0, 300},
        {"[Logger]\nWindowTop=1 2\n", true, 0, 300},
        {"[Logger]\r\nWindowTop=44\r\n", true, 0, 44},  // CR LF
        {"[Config]\nWindowTop=44\n", true, 0, 300},     // wrong section
        {"WindowTop=44\n[Logger]\n", true, 0, 300},     // before any section
        {"[Logger]\n;WindowTop=44\n", true, 0, 300},    // comment
        {"[Logger]\nWindowTop=44\nWindowTop=55\n[Logger]\nWindowTop=66\n", true, 0, 44},
        {"[Logger]\nWindowTop\nWindowTop=9\n", true, 0, 9},  // a key without "="
        {"[Logger]\nWindowTop=\x01\xff\xfe\x00\x80\n", true, 0, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new directory for each case, so no file from the case before can supply a value.
        TempDir data;
        corvane::test::WriteFile(data.File("CORVANE.INI"), c.text);
        const TSettings settings = LoadSettings(data.Dir());
        EXPECT_EQ(settings.ShowMainWindowStartup, c.showMain);
        EXPECT_EQ(settings.NewLogType, c.newLogType);
        EXPECT_EQ(settings.WindowTop, c.windowTop);
    }
}

// The limits that guard memory and reception are set by hand; a value that would stop
// reception or is no number keeps the default.
TEST(SettingsFile, ReceiveLimitsAreReadAndNonsenseKeepsTheDefaults) {
    // Zero is judged key by key: RX_QUEUE_LIMIT=0 falls back to 50000, but MAX_AUTO_WINDOWS=0 is a
    // valid setting and is kept. The row with an empty text shows the three defaults, and in the
    // last row the missing RX_BUFFER_BYTES keeps its own.
    const struct {
        const char* text;
        std::int32_t queueLimit;
        std::int32_t bufferBytes;
        std::int32_t maxAutoWindows;
    } cases[] = {
        {"", 50000, 16777216, 1000},
        {"[Config]\nRX_QUEUE_LIMIT=2000\nRX_BUFFER_BYTES=1073741824\nMAX_AUTO_WINDOWS=5\n", 2000,
         1073741824, 5},
        {"[Config]\nRX_QUEUE_LIMIT=0\nRX_BUFFER_BYTES=-1\nMAX_AUTO_WINDOWS=-3\n", 50000, 16777216,
         1000},
        {"[Config]\nRX_QUEUE_LIMIT=lots\nMAX_AUTO_WINDOWS=0\n", 50000, 16777216, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir data;
        corvane::test::WriteFile(data.File("CORVANE.INI"), c.text);
        const TSettings settings = LoadSettings(data.Dir());
        EXPECT_EQ(settings.ReceiveQueueLimit, c.queueLimit);
        EXPECT_EQ(settings.ReceiveBufferBytes, c.bufferBytes);
        EXPECT_EQ(settings.MaxAutoWindows, c.maxAutoWindows);
    }
}

// The database statement timeout (seconds) and the writers' nice value are set by hand;
// nonsense keeps the defaults.
TEST(SettingsFile, TheDatabaseTimeoutAndNiceAreReadAndNonsenseKeepsTheDefaults) {
    // The timeout must be above zero, so 0 and -2 both give 30. The nice value is taken at 0 and 7
    // but refused at -5 and 20, which leaves 19, the highest nice value on Linux. The two keys are
    // judged apart: in the third row the timeout falls back while the 7 beside it is kept.
    const struct {
        const char* text;
        std::int32_t seconds;
        std::int32_t nice;
    } cases[] = {
        {"", 30, 19},
        {"[Config]\nDB_STATEMENT_TIMEOUT=5\nDB_WRITER_NICE=0\n", 5, 0},
        {"[Config]\nDB_STATEMENT_TIMEOUT=0\nDB_WRITER_NICE=7\n", 30, 7},
        {"[Config]\nDB_STATEMENT_TIMEOUT=-2\nDB_WRITER_NICE=-5\n", 30, 19},
        {"[Config]\nDB_STATEMENT_TIMEOUT=soon\nDB_WRITER_NICE=20\n", 30, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir data;
        corvane::test::WriteFile(data.File("CORVANE.INI"), c.text);
        const TSettings settings = LoadSettings(data.Dir());
        EXPECT_EQ(settings.DatabaseTimeoutSeconds, c.seconds);
        EXPECT_EQ(settings.DatabaseWriterNice, c.nice);
    }
}

TEST(SettingsFile, ANewFileGetsItsSectionsAndKeysInWrittenOrder) {
    TempDir data;
    // An empty message means success. Comparing the text instead of a flag makes a failing test
    // print the reason.
    EXPECT_EQ(SaveSettings(data.Dir(), Unusual(), false).Message(), "");
    EXPECT_EQ(corvane::test::ReadFile(data.File("CORVANE.INI")), kNewFileText);
    ExpectSame(LoadSettings(data.Dir()), Unusual());
    struct stat st {};
    ASSERT_EQ(::stat(data.File("CORVANE.INI").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so none of these may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SettingsFile, AGeometrySaveKeepsAConfigKeyEditedByHand) {
    TempDir data;
    ASSERT_EQ(SaveSettings(data.Dir(), TSettings{}, false).Message(), "");
    std::string text = corvane::test::ReadFile(data.File("CORVANE.INI"));
    const std::string key = "SHOW_MAIN_WINDOW_STARTUP=1";
    // The key has to be in the text, or find returns npos and replace throws. It is there because
    // the save above wrote the default true as 1.
    text.replace(text.find(key), key.size(), "SHOW_MAIN_WINDOW_STARTUP=0");
    corvane::test::WriteFile(data.File("CORVANE.INI"), text);

    TSettings atExit;  // the program still holds true for the edited key
    atExit.WindowTop = 10;
    atExit.ColumnWidths[6] = 77;
    // With true as the last argument only the geometry is written, so the 0 edited by hand
    // survives although atExit still holds true.
    ASSERT_EQ(SaveSettings(data.Dir(), atExit, true).Message(), "");
    const TSettings loaded = LoadSettings(data.Dir());
    EXPECT_FALSE(loaded.ShowMainWindowStartup);
    EXPECT_EQ(loaded.WindowTop, 10);
    EXPECT_EQ(loaded.ColumnWidths[6], 77);

    // With false the [Config] keys are written as well, and the 1 from atExit replaces the edited
    // 0.
    ASSERT_EQ(SaveSettings(data.Dir(), atExit, false).Message(), "");  // the dialog writes both
    EXPECT_TRUE(LoadSettings(data.Dir()).ShowMainWindowStartup);
}

TEST(SettingsFile, OtherProgramsSectionsKeysAndCommentsSurviveASave) {
    TempDir data;
    corvane::test::WriteFile(data.File("CORVANE.INI"),
                             "; written by hand\r\n"
                             "[Other]\r\n"
                             "Colour=blue\r\n"
                             "\r\n"
                             "[CONFIG]\r\n"
                             "Extra = kept\r\n"
                             "show_log_window_startup=1\r\n"
                             "a line without equals\r\n"
                             "\r\n"
                             "[Tail]\r\n"
                             "x=1\r\n");
    // The expected text shows the rules of a save into an existing file. [CONFIG] is matched
    // without regard to case and keeps its spelling, a key already there is rewritten in its
    // place, and missing keys go in after the last line of the section but before the blank line
    // that ends it. The missing [Logger] section is added at the end, and new lines take the CR LF
    // of the file.
    ASSERT_EQ(SaveSettings(data.Dir(), Unusual(), false).Message(), "");
    EXPECT_EQ(corvane::test::ReadFile(data.File("CORVANE.INI")),
              "; written by hand\r\n"
              "[Other]\r\n"
              "Colour=blue\r\n"
              "\r\n"
              "[CONFIG]\r\n"
              "Extra = kept\r\n"
              "SHOW_LOG_WINDOW_STARTUP=0\r\n"
              "a line without equals\r\n"
              "SHOW_MAIN_WINDOW_STARTUP=0\r\n"
              "AUTO_SCROLL_LOG_WINDOW=0\r\n"
              "OPEN_NEW_LOG_WINDOW=0\r\n"
              "RUN_AS_SERVICE=1\r\n"
              "NEW_LOG_TYPE=2\r\n"
              "\r\n"
              "[Tail]\r\n"
              "x=1\r\n"
              "[Logger]\r\n"
              "WindowTop=-20\r\n"
              "WindowLeft=15\r\n"
              "WindowWidth=800\r\n"
              "WindowHeight=600\r\n"
              "COL_0=1\r\n"
              "COL_1=2\r\n"
              "COL_2=3\r\n"
              "COL_3=4\r\n"
              "COL_4=5\r\n"
              "COL_5=6\r\n"
              "COL_6=7\r\n");
}

TEST(SettingsFile, AFailedWriteNamesTheFileAndKeepsWhatWasThere) {
    TempDir data;
    // This directory does not exist, and the save must report that instead of creating it.
    const std::string missing = data.Dir() + "missing/";
    EXPECT_EQ(SaveSettings(missing, TSettings{}, false).Message(),
              "Unable to write to " + missing + "CORVANE.INI");

    // A settings file that cannot be read whole is not replaced by one that lost its content.
    ASSERT_EQ(::mkdir(data.File("CORVANE.INI").c_str(), 0755), 0);
    // A directory now stands where the file should be, so reading it fails even for root, whom
    // permission bits would not stop. The save has to give up rather than start from an empty
    // document.
    EXPECT_EQ(SaveSettings(data.Dir(), TSettings{}, true).Message(),
              "Unable to write to " + data.Dir() + "CORVANE.INI");
    // Loading from the same place does not fail; it gives the defaults.
    ExpectSame(LoadSettings(data.Dir()), TSettings{});
}

TEST(SettingsFile, GarbageLongLinesAndDuplicatesNeverBreakLoadOrSave) {
    TempDir data;
    std::string text = "[Logger]\nWindowTop=5\n";
    text += std::string(2 * 1024 * 1024, 'L') + "\n";  // one very long line
    text += "[Logger]\nWindowTop=6\nWindowLeft=7\n";
    // The length is passed because the text begins with zero bytes; built from the pointer alone,
    // the string would be empty.
    text += std::string("\0\0\x01[\xff]=\n=\n==\n[", 13);
    corvane::test::WriteFile(data.File("CORVANE.INI"), text);
    const TSettings loaded = LoadSettings(data.Dir());
    // WindowTop stands in both [Logger] sections and the first one counts, so 5 and not 6.
    EXPECT_EQ(loaded.WindowTop, 5);
    EXPECT_EQ(loaded.WindowLeft, 7);  // found in the repeated section
    ASSERT_EQ(SaveSettings(data.Dir(), Unusual(), false).Message(), "");
    // The save must change the occurrence that the reader takes, or the old WindowTop of 5 would
    // come back here.
    ExpectSame(LoadSettings(data.Dir()), Unusual());
    // The long line belongs to no known key and must still be there in full.
    EXPECT_NE(
        corvane::test::ReadFile(data.File("CORVANE.INI")).find(std::string(2 * 1024 * 1024, 'L')),
        std::string::npos);
}

// Random bytes: loading gives a valid record, and what a save writes is what the next load
// reads. Most rounds check the writer in memory; every tenth goes through the file.
TEST(SettingsFile, RandomBytesLoadAndSaveRoundTrip) {
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    // Pieces of the file's own syntax, mixed with single random bytes below. Random bytes alone
    // would hardly ever form a section or a key.
    const char* pieces[] = {"[Config]", "[Logger]", "\n", "\r\n", "=", "WindowTop", "NEW_LOG_TYPE",
                            "0x",       "$",        "-",  " ",    ";", "[",         "]",
                            "COL_3",    "12"};
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // From 0 to 59 pieces, so an empty file occurs as well.
        const int parts = static_cast<int>(random() % 60);
        for (int i = 0; i < parts; ++i) {
            if (random() % 2 == 0) {
                text += pieces[random() % std::size(pieces)];
            } else {
                text += static_cast<char>(random());
            }
        }
        TempDir data;
        corvane::test::WriteFile(data.File("CORVANE.INI"), text);
        (void)LoadSettings(data.Dir());

        // The cast turns the upper half of the 32-bit range into negative numbers, so signs are
        // covered too.
        const auto value = std::to_string(static_cast<std::int32_t>(random()));
        IniDocument ini(text);
        ini.Write("Logger", "WindowTop", value);
        ini.Write("Config", "NEW_LOG_TYPE", "2");
        const IniDocument reread(ini.Text());
        // Read back in lower case although written as Logger and WindowTop, since names ignore
        // case.
        EXPECT_EQ(reread.Read("logger", "windowtop"), value) << round;
        EXPECT_EQ(reread.Read("Config", "NEW_LOG_TYPE"), "2") << round;

        // Rounds 0, 10, 20 and so on, 40 of the 400, go through SaveSettings and the file that
        // holds the random text.
        if (round % 10 == 0) {
            TSettings wanted = Unusual();
            wanted.WindowTop = static_cast<std::int32_t>(random());
            ASSERT_EQ(SaveSettings(data.Dir(), wanted, false).Message(), "");
            ExpectSame(LoadSettings(data.Dir()), wanted);
        }
    }
}

// The listeners' keys: written once used, read back as written; a port out of range is off.
TEST(SettingsFile, TheListenerKeysRoundTripAndABadPortSwitchesItsListenerOff) {
    TempDir data;
    TSettings settings;
    settings.TcpPort = 6514;
    settings.TlsPort = 16514;
    // The blank inside this path must survive the round trip without quotes.
    settings.TlsCert = "/etc/corvane/server cert.pem";
    settings.TlsKey = "/etc/corvane/server.key";
    settings.TlsCa = "/etc/corvane/ca.pem";
    ASSERT_EQ(SaveSettings(data.Dir(), settings, false).Message(), "");
    TSettings loaded = LoadSettings(data.Dir());
    EXPECT_EQ(loaded.TcpPort, 6514);
    EXPECT_EQ(loaded.TlsPort, 16514);
    EXPECT_EQ(loaded.TlsCert, "/etc/corvane/server cert.pem");
    EXPECT_EQ(loaded.TlsKey, "/etc/corvane/server.key");
    EXPECT_EQ(loaded.TlsCa, "/etc/corvane/ca.pem");

    // Switched off again: the keys stay, empty, and read as off.
    ASSERT_EQ(SaveSettings(data.Dir(), TSettings{}, false).Message(), "");
    loaded = LoadSettings(data.Dir());
    EXPECT_EQ(loaded.TcpPort, 0);
    EXPECT_EQ(loaded.TlsCert, "");

    // 65536 is one above the highest port and gives 0, which is off, and so does a negative port.
    // The message and connection limits return to 65536 and 1000 instead, since a limit of zero or
    // below is not accepted for them.
    const struct {
        const char* text;
        std::int32_t tcpPort;
        std::int32_t maxMessage;
        std::int32_t maxConnections;
    } cases[] = {
        {"[Config]\nTCP_PORT=514\nTCP_MAX_MESSAGE=1024\nTCP_MAX_CONNECTIONS=10\n", 514, 1024, 10},
        {"[Config]\nTCP_PORT=65536\nTCP_MAX_MESSAGE=0\nTCP_MAX_CONNECTIONS=-1\n", 0, 65536, 1000},
        {"[Config]\nTCP_PORT=-514\nTCP_MAX_MESSAGE=big\n", 0, 65536, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Replaces the file of the case before in the same directory, so keys missing from this
        // text fall back to their defaults.
        corvane::test::WriteFile(data.File("CORVANE.INI"), c.text);
        loaded = LoadSettings(data.Dir());
        EXPECT_EQ(loaded.TcpPort, c.tcpPort);
        EXPECT_EQ(loaded.TcpMaxMessage, c.maxMessage);
        EXPECT_EQ(loaded.TcpMaxConnections, c.maxConnections);
    }
}
