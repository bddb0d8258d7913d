/*
 * Checks the on-disk records as raw bytes and through their typed fields. New records are compared
 * as whole byte vectors, so a shifted offset, a changed size or a wrong default shows at once, and
 * are then read back through their members. The later tests write single integers, booleans and
 * short strings and look at the bytes behind them, including lengths and texts that do not fit the
 * field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Records.h"

using namespace corvane::core;

namespace {

// Copies the bytes into a vector, so the result can be compared with == and does not depend on the
// record, which may be a temporary such as TFilterRecord::New().
template <DiskRecord R>
std::vector<std::uint8_t> Bytes(const R& record) {
    const auto bytes = BytesOf(record);
    return {bytes.begin(), bytes.end()};
}

// Expected bytes of a new record: zero, except the given offset/value pairs.
std::vector<std::uint8_t> ZeroExcept(std::size_t size,
                                     std::vector<std::pair<std::size_t, std::uint8_t>> set) {
    std::vector<std::uint8_t> bytes(size, 0);
    // An offset must be below size, as operator[] does not check it. The pair {308, 1} sets byte
    // 308 to 1.
    for (const auto& [offset, value] : set) {
        bytes[offset] = value;
    }
    return bytes;
}

}  // namespace

TEST(Records, NewRecordsAreZeroFilledWithTheirDefaultsAtTheirOffsets) {
    // Filter: Contains at 2, StopIfFound at 5, Hour at 6; ConnSlot is the list's.
    EXPECT_EQ(Bytes(TFilterRecord::New()), ZeroExcept(635, {{2, 1}, {5, 1}, {6, 2}}));
    // Monitor: DBType SQL Server at 308, RecycleProcessed 957, CreateEmptyFile 958.
    EXPECT_EQ(Bytes(TMonitorRecord::New()), ZeroExcept(1212, {{308, 1}, {957, 1}, {958, 1}}));
    // Format: FormatNumber -1.
    EXPECT_EQ(Bytes(TLogFormatRecord::New()),
              ZeroExcept(320, {{0, 0xFF}, {1, 0xFF}, {2, 0xFF}, {3, 0xFF}}));
    // Field: FormatNumber -1, FieldOrder -1.
    EXPECT_EQ(Bytes(TLogFieldRecord::New()), ZeroExcept(20, {{0, 0xFF},
                                                             {1, 0xFF},
                                                             {2, 0xFF},
                                                             {3, 0xFF},
                                                             {4, 0xFF},
                                                             {5, 0xFF},
                                                             {6, 0xFF},
                                                             {7, 0xFF}}));
}

TEST(Records, NewFilterAndMonitorCarryTheDocumentedMeaning) {
    const TFilterRecord filter = TFilterRecord::New();
    EXPECT_FALSE(filter.Active);
    EXPECT_EQ(filter.MatchWhat, MatchMessageText);
    EXPECT_EQ(filter.MatchType, MatchContains);
    EXPECT_FALSE(filter.CaseSensitive);
    EXPECT_EQ(filter.PerformFunction, PerformDeleteLine);
    EXPECT_TRUE(filter.StopIfFound);
    EXPECT_EQ(filter.SplitLog, SplitHour);
    EXPECT_EQ(kMatchTypeNames[filter.MatchType], "Contains");

    // SendToDatabase and SplitDay must be zero values, since the byte test above lets a new
    // monitor have non-zero bytes just at 308, 957 and 958.
    const TMonitorRecord monitor = TMonitorRecord::New();
    EXPECT_FALSE(monitor.Active);
    EXPECT_EQ(monitor.SendTo, SendToDatabase);
    EXPECT_EQ(monitor.DBType, DBSQLServer);
    EXPECT_EQ(monitor.SplitLog, SplitDay);
    EXPECT_TRUE(monitor.RecycleProcessed);
    EXPECT_TRUE(monitor.CreateEmptyFile);
    EXPECT_EQ(kDBTypeNames[DBPostgreSQL], "PostgreSQL");
}

TEST(Records, IntegersAreLittleEndianAndBooleansWriteOne) {
    TLogFieldRecord field = TLogFieldRecord::New();
    field.FieldSize = 0x01020304;
    field.FieldOrder = -2;
    const auto bytes = Bytes(field);
    // FieldSize lies at bytes 12 to 15, lowest byte first, so 0x01020304 is stored as 4, 3, 2, 1.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 16),
              (std::vector<std::uint8_t>{4, 3, 2, 1}));
    // In two's complement -2 is 0xFFFFFFFE, so its lowest byte FE comes first, at offset 4.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
              (std::vector<std::uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(field.FieldOrder.Get(), -2);

    TFilterRecord filter{};
    filter.Active.Raw = 7;  // any non-zero byte read from disk is true
    EXPECT_TRUE(filter.Active);
    filter.Active = true;
    EXPECT_EQ(filter.Active.Raw, 1);
}

TEST(Records, ShortStringClampsALengthByteLargerThanItsField) {
    TFilterRecord filter{};
    // Raw[0] is the length and the text starts at Raw[1]. A length of 255 must read as 30, or Get
    // would run past the field.
    filter.LogWindowName.Raw[0] = 255;  // field holds 30 bytes
    std::fill(filter.LogWindowName.Raw.begin() + 1, filter.LogWindowName.Raw.end(), 'w');
    EXPECT_EQ(filter.LogWindowName.Length(), 30u);
    EXPECT_EQ(filter.LogWindowName.Get(), std::string(30, 'w'));
    EXPECT_TRUE(filter.DBUser.Empty());
}

TEST(Records, ShortStringSetCutsToItsFieldWithoutSplittingUtf8) {
    struct Case {
        std::string value;
        std::string stored;
    };
    // One byte is left after these 29, too few for the two bytes of é.
    const std::string a29(29, 'a');
    const Case cases[] = {
        {"abc", "abc"},
        {std::string(30, 'a'), std::string(30, 'a')},
        {std::string(31, 'a'), std::string(30, 'a')},
        {a29 + "\xC3\xA9", a29},                                        // é would straddle the end
        {std::string(28, 'a') + "\xE2\x82\xAC", std::string(28, 'a')},  // € (3 bytes)
        {std::string(27, 'a') + "\xF0\x9F\x98\x80", std::string(27, 'a')},  // 4 bytes
        {std::string(28, 'a') + "\xC3\xA9" + "z", std::string(28, 'a') + "\xC3\xA9"},
        {a29 + "\x80\x80\x80\x80\x80", a29 + "\x80"},  // not UTF-8: cut where it falls
    };
    for (const Case& c : cases) {
        ShortString<30> text{};
        // Fills with a non-zero byte first, so that anything Set leaves behind the value is caught
        // by the loop below.
        text.Raw.fill(0xEE);
        text.Set(c.value);
        EXPECT_EQ(text.Get(), c.stored) << c.value;
        // Skips the length byte and the text: for "abc" the check starts at byte 4.
        for (std::size_t i = 1 + c.stored.size(); i < text.Raw.size(); ++i) {
            ASSERT_EQ(text.Raw[i], 0) << "byte " << i << " after the value is not zero";
        }
    }
}
