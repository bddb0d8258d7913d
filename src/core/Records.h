// The four configuration records. Each struct is exactly its on-disk bytes: every member is a
// byte, a byte array or a short string, so the structs have alignment 1 and no padding of the
// compiler's; the record files copy them to and from disk whole. Integers are little-endian
// byte arrays read and written through explicit byte arithmetic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/ShortString.h"

namespace corvane::core {

// A one-byte boolean: 0 is false, anything else true; true is written as 1.
struct Bool8 {
    std::uint8_t Raw;

    operator bool() const { return Raw != 0; }
    Bool8& operator=(bool value) {
        Raw = value ? 1 : 0;
        return *this;
    }
};

// A signed 32-bit integer stored little-endian, whatever the host's byte order.
struct LeInt32 {
    std::array<std::uint8_t, 4> Raw;

    std::int32_t Get() const {
        const std::uint32_t value = std::uint32_t{Raw[0]} | (std::uint32_t{Raw[1]} << 8) |
                                    (std::uint32_t{Raw[2]} << 16) | (std::uint32_t{Raw[3]} << 24);
        return static_cast<std::int32_t>(value);
    }
    void Set(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        Raw = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
               static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    }
    operator std::int32_t() const { return Get(); }
    LeInt32& operator=(std::int32_t value) {
        Set(value);
        return *this;
    }
};

// Enumeration values; the name tables hold the editors' drop-down texts in value order.
enum MatchWhatValue : std::uint8_t {
    MatchMessageText = 0,
    MatchPeerHost = 1,
    MatchSeverity = 2,
    MatchFacility = 3,
    MatchPriority = 4,
};
inline constexpr std::array<std::string_view, 5> kMatchWhatNames{
    "Match Message Text", "Match Peer/Host", "Match Severity", "Match Facility", "Match Priority"};

enum MatchTypeValue : std::uint8_t {
    MatchExactString = 0,
    MatchContains = 1,
    MatchStartsWith = 2,
    MatchEndsWith = 3,
};
inline constexpr std::array<std::string_view, 4> kMatchTypeNames{"Exact String", "Contains",
                                                                 "Starts With", "Ends With"};

enum PerformFunctionValue : std::uint8_t {
    PerformDeleteLine = 0,
    PerformSendToNewLogWindow = 1,
    PerformSendToDatabase = 2,
    PerformSaveToLogFile = 3,
};
inline constexpr std::array<std::string_view, 4> kPerformFunctionNames{
    "Delete Line", "Send to New Log Window", "Send to Database", "Save to Log File"};

// SplitLog: filter rules use all three, monitors Day and Month.
enum SplitLogValue : std::uint8_t {
    SplitDay = 0,
    SplitMonth = 1,
    SplitHour = 2,
};
inline constexpr std::array<std::string_view, 3> kFilterSplitLogNames{"Day", "Month", "Hour"};
inline constexpr std::array<std::string_view, 2> kMonitorSplitLogNames{"Day", "Month"};

enum DBTypeValue : std::uint8_t {
    DBMSAccess = 0,
    DBSQLServer = 1,
    DBMySQL = 2,
    DBSQLite = 3,
    DBPostgreSQL = 4,
};
inline constexpr std::array<std::string_view, 5> kDBTypeNames{"MS Access", "SQL Server", "MY SQL",
                                                              "SQLite", "PostgreSQL"};

enum SendToValue : std::uint8_t {
    SendToDatabase = 0,
    SendToFile = 1,
    SendToSyslogServer = 2,
};
inline constexpr std::array<std::string_view, 3> kSendToNames{"Database", "File", "Syslog Server"};

enum FieldTypeValue : std::uint8_t {
    FieldFixedSize = 0,
    FieldFindCharacter = 1,
    FieldRestOfLine = 2,
};
inline constexpr std::array<std::string_view, 3> kFieldTypeNames{"Fixed Size", "Find Character",
                                                                 "Rest of Line"};

// A filter rule, 635 bytes.
struct TFilterRecord {
    std::uint8_t MatchWhat;
    Bool8 Active;
    std::uint8_t MatchType;
    Bool8 CaseSensitive;
    std::uint8_t PerformFunction;
    Bool8 StopIfFound;
    std::uint8_t SplitLog;
    std::uint8_t DBType;
    std::uint8_t ConnSlot;  // meaningful only while the program runs
    ShortString<250> MatchText;
    ShortString<30> LogWindowName;
    ShortString<250> LogFileDir;
    ShortString<30> DBODBCDSN;
    ShortString<30> DBUser;
    ShortString<30> DBPass;

    // Zero-filled, then the defaults of a new rule; ConnSlot is the list's to assign.
    static TFilterRecord New();
};

// A monitor, 1212 bytes.
struct TMonitorRecord {
    Bool8 Active;
    ShortString<250> MonitorDir;
    ShortString<50> MatchFiles;
    std::uint8_t SendTo;
    LeInt32 FormatNumber;
    std::uint8_t DBType;
    ShortString<30> DBODBCDSN;
    ShortString<30> DBUser;
    ShortString<30> DBPass;
    ShortString<250> LogFileDir;
    std::uint8_t SplitLog;
    std::uint8_t ConnSlot;
    ShortString<50> DBTable;
    ShortString<250> FieldMap;
    Bool8 RecycleProcessed;
    Bool8 CreateEmptyFile;
    ShortString<250> DestFormat;
    std::array<std::uint8_t, 2> Padding;

    static TMonitorRecord New();
};

// A log format, 320 bytes.
struct TLogFormatRecord {
    LeInt32 FormatNumber;
    ShortString<30> FormatName;
    ShortString<250> Description;
    ShortString<30> CommentChars;
    std::array<std::uint8_t, 3> Padding;

    static TLogFormatRecord New();
};

// A log field, 20 bytes.
struct TLogFieldRecord {
    LeInt32 FormatNumber;
    LeInt32 FieldOrder;
    std::uint8_t FieldType;
    std::array<std::uint8_t, 3> Padding1;
    LeInt32 FieldSize;
    std::uint8_t Character;  // 0 when none
    std::uint8_t GroupChar;  // 0 when none
    std::array<std::uint8_t, 2> Padding2;

    static TLogFieldRecord New();
};

template <class R>
concept DiskRecord = std::is_same_v<R, TFilterRecord> || std::is_same_v<R, TMonitorRecord> ||
    std::is_same_v<R, TLogFormatRecord> || std::is_same_v<R, TLogFieldRecord>;

// The record's bytes as they go to disk.
template <DiskRecord R>
std::span<const std::uint8_t, sizeof(R)> BytesOf(const R& record) {
    return std::span<const std::uint8_t, sizeof(R)>(reinterpret_cast<const std::uint8_t*>(&record),
                                                    sizeof(R));
}

// A record made from its disk bytes. Every bit pattern is a valid record: short strings clamp
// their length byte when read.
template <DiskRecord R>
R RecordFromBytes(std::span<const std::uint8_t, sizeof(R)> bytes) {
    R record;
    std::memcpy(&record, bytes.data(), sizeof(R));
    return record;
}

// The layouts are a file format.
#define CORVANE_CHECK_FIELD(Record, Field, Offset, Width)                    \
    static_assert(offsetof(Record, Field) == (Offset), #Record "::" #Field); \
    static_assert(sizeof(Record::Field) == (Width), #Record "::" #Field)

template <class R>
constexpr bool kIsPlainBytes = std::is_trivially_copyable_v<R>&& std::is_standard_layout_v<R> &&
                               alignof(R) == 1 && std::has_unique_object_representations_v<R>;

static_assert(kIsPlainBytes<TFilterRecord> && sizeof(TFilterRecord) == 635);
CORVANE_CHECK_FIELD(TFilterRecord, MatchWhat, 0, 1);
CORVANE_CHECK_FIELD(TFilterRecord, Active, 1, 1);
CORVANE_CHECK_FIELD(TFilterRecord, MatchType, 2, 1);
CORVANE_CHECK_FIELD(TFilterRecord, CaseSensitive, 3, 1);
CORVANE_CHECK_FIELD(TFilterRecord, PerformFunction, 4, 1);
CORVANE_CHECK_FIELD(TFilterRecord, StopIfFound, 5, 1);
CORVANE_CHECK_FIELD(TFilterRecord, SplitLog, 6, 1);
CORVANE_CHECK_FIELD(TFilterRecord, DBType, 7, 1);
CORVANE_CHECK_FIELD(TFilterRecord, ConnSlot, 8, 1);
CORVANE_CHECK_FIELD(TFilterRecord, MatchText, 9, 251);
CORVANE_CHECK_FIELD(TFilterRecord, LogWindowName, 260, 31);
CORVANE_CHECK_FIELD(TFilterRecord, LogFileDir, 291, 251);
CORVANE_CHECK_FIELD(TFilterRecord, DBODBCDSN, 542, 31);
CORVANE_CHECK_FIELD(TFilterRecord, DBUser, 573, 31);
CORVANE_CHECK_FIELD(TFilterRecord, DBPass, 604, 31);

static_assert(kIsPlainBytes<TMonitorRecord> && sizeof(TMonitorRecord) == 1212);
CORVANE_CHECK_FIELD(TMonitorRecord, Active, 0, 1);
CORVANE_CHECK_FIELD(TMonitorRecord, MonitorDir, 1, 251);
CORVANE_CHECK_FIELD(TMonitorRecord, MatchFiles, 252, 51);
CORVANE_CHECK_FIELD(TMonitorRecord, SendTo, 303, 1);
CORVANE_CHECK_FIELD(TMonitorRecord, FormatNumber, 304, 4);
CORVANE_CHECK_FIELD(TMonitorRecord, DBType, 308, 1);
CORVANE_CHECK_FIELD(TMonitorRecord, DBODBCDSN, 309, 31);
CORVANE_CHECK_FIELD(TMonitorRecord, DBUser, 340, 31);
CORVANE_CHECK_FIELD(TMonitorRecord, DBPass, 371, 31);
CORVANE_CHECK_FIELD(TMonitorRecord, LogFileDir, 402, 251);
CORVANE_CHECK_FIELD(TMonitorRecord, SplitLog, 653, 1);
CORVANE_CHECK_FIELD(TMonitorRecord, ConnSlot, 654, 1);
CORVANE_CHECK_FIELD(TMonitorRecord, DBTable, 655, 51);
CORVANE_CHECK_FIELD(TMonitorRecord, FieldMap, 706, 251);
CORVANE_CHECK_FIELD(TMonitorRecord, RecycleProcessed, 957, 1);
CORVANE_CHECK_FIELD(TMonitorRecord, CreateEmptyFile, 958, 1);
CORVANE_CHECK_FIELD(TMonitorRecord, DestFormat, 959, 251);
CORVANE_CHECK_FIELD(TMonitorRecord, Padding, 1210, 2);

static_assert(kIsPlainBytes<TLogFormatRecord> && sizeof(TLogFormatRecord) == 320);
CORVANE_CHECK_FIELD(TLogFormatRecord, FormatNumber, 0, 4);
CORVANE_CHECK_FIELD(TLogFormatRecord, FormatName, 4, 31);
CORVANE_CHECK_FIELD(TLogFormatRecord, Description, 35, 251);
CORVANE_CHECK_FIELD(TLogFormatRecord, CommentChars, 286, 31);
CORVANE_CHECK_FIELD(TLogFormatRecord, Padding, 317, 3);

static_assert(kIsPlainBytes<TLogFieldRecord> && sizeof(TLogFieldRecord) == 20);
CORVANE_CHECK_FIELD(TLogFieldRecord, FormatNumber, 0, 4);
CORVANE_CHECK_FIELD(TLogFieldRecord, FieldOrder, 4, 4);
CORVANE_CHECK_FIELD(TLogFieldRecord, FieldType, 8, 1);
CORVANE_CHECK_FIELD(TLogFieldRecord, Padding1, 9, 3);
CORVANE_CHECK_FIELD(TLogFieldRecord, FieldSize, 12, 4);
CORVANE_CHECK_FIELD(TLogFieldRecord, Character, 16, 1);
CORVANE_CHECK_FIELD(TLogFieldRecord, GroupChar, 17, 1);
CORVANE_CHECK_FIELD(TLogFieldRecord, Padding2, 18, 2);

#undef CORVANE_CHECK_FIELD

}  // namespace corvane::core
