// The requests an attached desktop makes beside the editors': the logger windows' rows pulled
// in pieces with the missed ones counted, the settings the dialog saves, and requests an
// attacker could send.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/SettingsFile.h"
#include "runtime/AttachControl.h"
#include "runtime/ControlProtocol.h"
#include "runtime/TestRuntime.h"
#include "support/DiagnosticsFixture.h"
#include "support/TestSupport.h"

namespace corvane::runtime {
namespace {

using Json = nlohmann::json;

windows::TLogRow Row(const std::string& message) {
    windows::TLogRow row;
    row.TimeStamp = {2026, 12, 16, 9, 30, 1, 250};
    row.Peer = "192.0.2.7";
    row.Message = message;
    row.Hostname = "host";
    row.Severity = "info";
    row.Facility = "user";
    row.Priority = 14;
    return row;
}

class AttachControlTest : public ::testing::Test {
  protected:
    AttachControlTest() {
        runtime.Load();
        if (!runtime.Windows().RootLogWindow()) {
            runtime.Windows().OpenLogWindow("Root", true);
        }
        handlers = AttachControlHandlers(runtime, [this] {
            ++shutdowns;
            return std::string();
        });
    }

    Result<Json> Ask(const std::string& op, const Json& request = Json::object()) {
        return handlers.at(op)(request);
    }

    void AddRows(int count, const std::string& prefix = "message ") {
        const auto root = runtime.Windows().RootLogWindow();
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(root->AddRow(Row(prefix + std::to_string(added++))));
        }
    }

    // The root window's entry of an answer.
    static Json RootOf(const Json& answer) {
        for (const Json& window : answer.at("windows")) {
            if (window.at("index") == -1) {
                return window;
            }
        }
        return Json();
    }

    test::TempDir dir;
    test::DiagnosticsFixture fixture{dir.Dir()};
    TestRuntime runtime{
        {dir.Dir(), 0, "test"},
        {fixture.clock, fixture.eventLog, fixture.interaction, &fixture.loop, &fixture.statusLine}};
    ControlHandlers handlers;
    int added = 0;
    int shutdowns = 0;
};

// A viewer first gets what the window holds, then only what came since, and rows that left the
// window before it asked are counted as missed, never sent twice or skipped silently.
TEST_F(AttachControlTest, RowsArePulledOnceInOrderAndTheMissedOnesCounted) {
    AddRows(10);
    Result<Json> first = Ask("rows");
    ASSERT_TRUE(first) << first.Message();
    Json root = RootOf(*first);
    ASSERT_EQ(root.at("rows").size(), 10u);
    EXPECT_EQ(root.at("missed"), 0u);
    EXPECT_EQ(root.at("rows")[0][8], "message 0");
    const std::uint64_t next = root.at("next");
    EXPECT_EQ(next, 10u);

    // Nothing new: the root window is not listed.
    Result<Json> idle = Ask("rows", {{"windows", Json::array({Json::array({-1, next})})}});
    ASSERT_TRUE(idle);
    EXPECT_TRUE(RootOf(*idle).is_null());

    AddRows(5);
    Result<Json> second = Ask("rows", {{"windows", Json::array({Json::array({-1, next})})}});
    root = RootOf(*second);
    ASSERT_EQ(root.at("rows").size(), 5u);
    EXPECT_EQ(root.at("rows")[0][8], "message 10");
    EXPECT_EQ(root.at("next"), 15u);

    // 2000 more while the viewer does not ask: the window keeps at most 1000.
    AddRows(2000);
    Result<Json> late = Ask("rows", {{"windows", Json::array({Json::array({-1, 15})})}});
    root = RootOf(*late);
    const std::uint64_t missed = root.at("missed");
    EXPECT_GE(missed, 1000u);
    EXPECT_EQ(missed + root.at("rows").size(), 2000u);
    EXPECT_EQ(root.at("rows").back()[8], "message 2014");
    EXPECT_EQ(root.at("next"), 2015u);
}

// Large rows fill an answer before the window is through: the answer says so, and the next
// request goes on where it stopped, so that every row arrives once within the frame limit.
TEST_F(AttachControlTest, AFullAnswerIsContinuedWithoutLossOrRepeat) {
    // Control bytes take six bytes each in JSON: the worst case of a row's size.
    AddRows(200, std::string(20000, '\x01'));
    std::uint64_t next = 0;
    std::size_t rows = 0;
    int answers = 0;
    bool more = true;
    Json known = Json::array();
    while (more) {
        Result<Json> answer = Ask("rows", {{"windows", known}});
        ASSERT_TRUE(answer) << answer.Message();
        ASSERT_FALSE(EncodeControlFrame(*answer).empty()) << "larger than a frame";
        const Json root = RootOf(*answer);
        ASSERT_FALSE(root.is_null());
        EXPECT_EQ(root.at("missed"), 0u);
        for (const Json& row : root.at("rows")) {
            const std::string message = row[8];
            EXPECT_EQ(message.size(), kMaxViewerTextBytes);
        }
        rows += root.at("rows").size();
        next = root.at("next");
        known = Json::array({Json::array({-1, next})});
        more = answer->at("more");
        ASSERT_LT(++answers, 100);
    }
    EXPECT_EQ(rows, 200u);
    EXPECT_EQ(next, 200u);
    EXPECT_GT(answers, 1);
}

// A row's texts cross unchanged, a NUL and an escape sequence included; bad rows are refused.
TEST_F(AttachControlTest, RowsCrossAsTheyStandAndBadRowsAreRefused) {
    windows::TLogRow row = Row(std::string("nul\0esc\x1b[31m", 13));
    row.Hostname = "h\xc3\xa9";
    const std::string frame = Json::parse(RowToJson(row).dump()).dump();
    Result<windows::TLogRow> back = RowFromJson(Json::parse(frame));
    ASSERT_TRUE(back) << back.Message();
    EXPECT_EQ(back->Message, row.Message);
    EXPECT_EQ(back->Hostname, row.Hostname);
    EXPECT_EQ(back->TimeStamp, row.TimeStamp);
    EXPECT_EQ(back->Priority, 14);

    Json good = RowToJson(row);
    std::vector<Json> bad(6, good);
    bad[0] = Json::array();
    bad[1][0] = "2026";
    bad[2][8] = 5;
    bad[3][12] = 256;
    bad[4][3] = -1;
    bad[5] = Json::object();
    for (const Json& value : bad) {
        EXPECT_FALSE(RowFromJson(value)) << value.dump();
    }
}

// Requests an attacker sends get an error reply, and the next request is served as usual.
TEST_F(AttachControlTest, HostileRowRequestsAreRefused) {
    AddRows(3);
    const std::vector<Json> hostile = {
        {{"windows", "all"}},
        {{"windows", Json::array({1})}},
        {{"windows", Json::array({Json::array({-1})})}},
        {{"windows", Json::array({Json::array({"-1", 0})})}},
        {{"windows", Json::array({Json::array({-1, -5})})}},
        {{"windows", Json::array({Json::array({-2, 0})})}},
        {{"windows", Json::array({Json::array({std::int64_t{1} << 40, 0})})}},
        {{"windows", Json::array({Json::array({-1, 1.5})})}},
        {{"windows", Json(std::vector<Json>(kMaxViewerWindows + 1, Json::array({-1, 0})))}},
    };
    for (const Json& request : hostile) {
        EXPECT_FALSE(Ask("rows", request)) << request.dump().substr(0, 200);
    }
    // Unknown windows and a viewer ahead of the window are answered from what the window holds.
    Result<Json> ahead = Ask(
        "rows", {{"windows", Json::array({Json::array({-1, 1u << 30}), Json::array({77, 0})})}});
    ASSERT_TRUE(ahead) << ahead.Message();
    EXPECT_EQ(RootOf(*ahead).at("rows").size(), 3u);
}

// The settings dialog's keys are saved to the settings file; the keys set by hand stay as the
// program has them, and a bad value changes nothing.
TEST_F(AttachControlTest, SettingsSaveTakesTheDialogKeysAndRefusesBadValues) {
    Result<Json> current = Ask("settings");
    ASSERT_TRUE(current) << current.Message();
    Json edited = current->at("settings");
    edited["ShowMainWindowStartup"] = false;
    edited["NewLogType"] = 2;
    edited["TcpPort"] = 1514;
    edited["ReceiveQueueLimit"] = 7;  // not the dialog's: ignored
    Result<Json> saved = Ask("settings.save", {{"settings", edited}});
    ASSERT_TRUE(saved) << saved.Message();
    const core::TSettings inFile = core::LoadSettings(dir.Dir());
    EXPECT_FALSE(inFile.ShowMainWindowStartup);
    EXPECT_EQ(inFile.NewLogType, 2);
    EXPECT_EQ(inFile.TcpPort, 1514);
    EXPECT_EQ(runtime.CurrentSettings().ReceiveQueueLimit,
              core::TSettings::kDefaultReceiveQueueLimit);

    const std::vector<std::pair<const char*, Json>> bad = {
        {"NewLogType", 7},
        {"TcpPort", 70000},
        {"TlsPort", 1514},
        {"TlsCert", std::string("a\0b", 3)},
        {"ShowMainWindowStartup", "no"},
        {"TcpPort", -1},
        {"TlsKey", std::string(5000, 'k')},
    };
    for (const auto& [key, value] : bad) {
        Json settings = edited;
        settings[key] = value;
        EXPECT_FALSE(Ask("settings.save", {{"settings", settings}})) << key;
    }
    EXPECT_FALSE(Ask("settings.save", {{"settings", "all"}}));
    EXPECT_FALSE(Ask("settings.save"));
    EXPECT_EQ(core::LoadSettings(dir.Dir()).TcpPort, 1514);
    EXPECT_EQ(runtime.CurrentSettings().NewLogType, 2);
}

TEST_F(AttachControlTest, ServerStartStopAndShutdownAreTheProgramsVerbs) {
    Result<Json> started = Ask("server.start");
    ASSERT_TRUE(started) << started.Message();
    EXPECT_TRUE(started->at("active"));
    EXPECT_TRUE(runtime.ServerActive());
    Result<Json> stopped = Ask("server.stop");
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->at("active"));
    EXPECT_FALSE(runtime.ServerActive());
    ASSERT_TRUE(Ask("shutdown"));
    EXPECT_EQ(shutdowns, 1);
}

}  // namespace
}  // namespace corvane::runtime
