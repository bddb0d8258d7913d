/*
 * Converts the four record lists to and from a JSON text and puts such a document into effect, in
 * a configuration or in a data directory. RulesFromText parses twice: PlacingReader notes where
 * records begin and refuses repeated keys, then ObjectReader fills records from the tree and
 * CheckRules compares them with each other. ApplyRules and SaveRulesToDataDir check again before
 * changing anything, fill in passwords left out from the old records, and try to put the old state
 * back when a later step fails. The single-record functions at the end share the ToJson and Read
 * overloads with the whole document.
 */
#include "runtime/RulesText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/RecordFiles.h"
#include "core/RecordLists.h"
#include "core/Text.h"
#include "platform/FileIo.h"
#include "runtime/RecordValidation.h"

namespace corvane::runtime {
namespace {

using Json = nlohmann::ordered_json;

// These spellings are part of the text's format: RulesToText writes them and RulesFromText demands
// each of the five top-level ones. Changing one makes texts exported earlier unreadable.
constexpr const char* kFiltersKey = "Filters";
constexpr const char* kMonitorsKey = "Monitors";
constexpr const char* kLogFormatsKey = "Log Formats";
constexpr const char* kLogFieldsKey = "Log Fields";
constexpr const char* kVersionKey = "Corvane Rules";
// Written into each text and compared for equality on reading, so raising it refuses the texts
// written before.
constexpr int kTextVersion = 1;
constexpr const char* kIndexKey = "Index";
constexpr const char* kPasswordKey = "Password";

// Each filter rule and monitor takes one of the 256 connection slots.
constexpr int kMaxSlotRecords = 256;
// Indexes start at 0, so 256 slots give 0 to 255. Log formats and log fields take no slot and may
// go up to kMaxIndex instead.
constexpr int kMaxSlotIndex = kMaxSlotRecords - 1;
constexpr int kMaxIndex = 65535;
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

template <class R>
constexpr const char* kRecordKind = "";
template <>
constexpr const char* kRecordKind<core::TFilterRecord> = "filter rule";
template <>
constexpr const char* kRecordKind<core::TMonitorRecord> = "monitor";
template <>
constexpr const char* kRecordKind<core::TLogFormatRecord> = "log format";
template <>
constexpr const char* kRecordKind<core::TLogFieldRecord> = "log field";

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// "Line 12, filter rule 3: " or what of it is known.
std::string Place(int line, const char* kind, int index) {
    std::string place = line > 0 ? "Line " + std::to_string(line) : std::string();
    if (kind != nullptr && *kind != '\0') {
        place += place.empty() ? "The " : ", ";
        place += kind;
        if (index >= 0) {
            place += " " + std::to_string(index);
        }
    }
    return place + ": ";
}

template <class R>
std::string PlaceOf(const RulesEntry<R>& entry) {
    return Place(entry.Line, kRecordKind<R>, entry.Index);
}

// ---------------------------------------------------------------- writing

template <std::size_t M>
Json EnumValue(std::uint8_t value, const std::array<std::string_view, M>& names) {
    // A value no editor offers (a damaged record) is written as its number, which reading
    // refuses: the export shows it rather than hides it.
    return value < M ? Json(std::string(names[value])) : Json(value);
}

// The counterpart of ObjectReader::Character. Bytes below 0x80 become a one-character text, so 59
// is written as ";". A byte from 0x80 up is not valid UTF-8 by itself and could not stand in a
// JSON text, so 0xA7 is written as the number 167.
Json CharacterValue(std::uint8_t byte) {
    if (byte == 0) {
        return "";
    }
    return byte < 0x80 ? Json(std::string(1, static_cast<char>(byte))) : Json(byte);
}

// Copies a record's texts into its JSON object and remembers the first one that is not UTF-8. The
// faulty text is put into the object all the same, so a caller must look at Error() before handing
// the object on; otherwise dump() would throw on it later, without naming the record or the key.
class TextWriter {
  public:
    explicit TextWriter(std::string place) : m_place(std::move(place)) {}

    template <std::size_t N>
    void Text(Json& object, const char* key, const core::ShortString<N>& text) {
        const std::string_view value = text.View();
        if (!core::IsWellFormedUtf8(value) && m_error.empty()) {
            m_error = m_place + Quoted(key) +
                      " is not UTF-8 text, which the rules text cannot hold; correct it in the "
                      "editor first";
        }
        object[key] = std::string(value);
    }
    const std::string& Error() const { return m_error; }

  private:
    std::string m_place;
    std::string m_error;
};

// The keys written here must be the ones the matching Read overload asks for, since reading
// refuses both unknown and missing keys. Json is the ordered kind, so the keys appear in the text
// in the order of these assignments.
Result<Json> ToJson(const RulesEntry<core::TFilterRecord>& entry, bool withPasswords) {
    const core::TFilterRecord& r = entry.Record;
    TextWriter text(PlaceOf(entry));
    Json o = Json::object();
    o[kIndexKey] = entry.Index;
    o["Active"] = static_cast<bool>(r.Active);
    o["Match What"] = EnumValue(r.MatchWhat, core::kMatchWhatNames);
    text.Text(o, "Match Text", r.MatchText);
    o["Match Type"] = EnumValue(r.MatchType, core::kMatchTypeNames);
    o["Case Sensitive"] = static_cast<bool>(r.CaseSensitive);
    o["Perform Function"] = EnumValue(r.PerformFunction, core::kPerformFunctionNames);
    o["Stop If Found"] = static_cast<bool>(r.StopIfFound);
    text.Text(o, "Log Window Name", r.LogWindowName);
    text.Text(o, "Log File Directory", r.LogFileDir);
    o["Split Log"] = EnumValue(r.SplitLog, core::kFilterSplitLogNames);
    o["Database Type"] = EnumValue(r.DBType, core::kDBTypeNames);
    text.Text(o, "Data Source", r.DBODBCDSN);
    text.Text(o, "User", r.DBUser);
    // The password is the one key that reading accepts as absent. Without it the entry is read
    // with PasswordGiven false, and KeepPasswords decides later what the record gets.
    if (withPasswords) {
        text.Text(o, kPasswordKey, r.DBPass);
    }
    if (!text.Error().empty()) {
        return Status::Error(text.Error());
    }
    return o;
}

// Follows the filter overload, with one difference that is easy to miss: "Split Log" uses the
// monitors' own name table, not the filters', so the same stored byte can read differently in the
// two lists.
Result<Json> ToJson(const RulesEntry<core::TMonitorRecord>& entry, bool withPasswords) {
    const core::TMonitorRecord& r = entry.Record;
    TextWriter text(PlaceOf(entry));
    Json o = Json::object();
    o[kIndexKey] = entry.Index;
    o["Active"] = static_cast<bool>(r.Active);
    text.Text(o, "Monitor Directory", r.MonitorDir);
    text.Text(o, "Match Files", r.MatchFiles);
    o["Format Number"] = r.FormatNumber.Get();
    o["Send To"] = EnumValue(r.SendTo, core::kSendToNames);
    o["Database Type"] = EnumValue(r.DBType, core::kDBTypeNames);
    text.Text(o, "Data Source", r.DBODBCDSN);
    text.Text(o, "User", r.DBUser);
    if (withPasswords) {
        text.Text(o, kPasswordKey, r.DBPass);
    }
    text.Text(o, "Database Table", r.DBTable);
    text.Text(o, "Field Map", r.FieldMap);
    text.Text(o, "Log File Directory", r.LogFileDir);
    text.Text(o, "Destination Format", r.DestFormat);
    o["Split Log"] = EnumValue(r.SplitLog, core::kMonitorSplitLogNames);
    o["Recycle Processed"] = static_cast<bool>(r.RecycleProcessed);
    o["Create Empty File"] = static_cast<bool>(r.CreateEmptyFile);
    if (!text.Error().empty()) {
        return Status::Error(text.Error());
    }
    return o;
}

// Log formats hold no password; the unnamed flag is there so that AppendList can call the
// overloads for all record types alike.
Result<Json> ToJson(const RulesEntry<core::TLogFormatRecord>& entry, bool) {
    const core::TLogFormatRecord& r = entry.Record;
    TextWriter text(PlaceOf(entry));
    Json o = Json::object();
    o[kIndexKey] = entry.Index;
    o["Format Number"] = r.FormatNumber.Get();
    text.Text(o, "Format Name", r.FormatName);
    text.Text(o, "Description", r.Description);
    text.Text(o, "Comment Characters", r.CommentChars);
    if (!text.Error().empty()) {
        return Status::Error(text.Error());
    }
    return o;
}

// No ShortString is written here, so there is nothing for a TextWriter to check and this overload
// returns no error of its own.
Result<Json> ToJson(const RulesEntry<core::TLogFieldRecord>& entry, bool) {
    const core::TLogFieldRecord& r = entry.Record;
    Json o = Json::object();
    o[kIndexKey] = entry.Index;
    o["Format Number"] = r.FormatNumber.Get();
    o["Field Order"] = r.FieldOrder.Get();
    o["Field Type"] = EnumValue(r.FieldType, core::kFieldTypeNames);
    o["Field Size"] = r.FieldSize.Get();
    o["Character"] = CharacterValue(r.Character);
    o["Group Character"] = CharacterValue(r.GroupChar);
    return o;
}

// Stops at the first record that cannot be written and leaves root without the key then. An empty
// list is still written, as [], because RulesFromText refuses a text in which one of the lists is
// missing.
template <class R>
Status AppendList(Json& root, const char* key, const std::vector<RulesEntry<R>>& entries,
                  bool withPasswords) {
    Json list = Json::array();
    for (const RulesEntry<R>& entry : entries) {
        Result<Json> object = ToJson(entry, withPasswords);
        if (!object) {
            return object.Error();
        }
        list.push_back(std::move(*object));
    }
    root[key] = std::move(list);
    return Status::Ok();
}

// ---------------------------------------------------------------- reading: where things are

// Hands the characters to the JSON reader one at a time and keeps how far it has read, so that
// the reader's events can be placed in the text.
class CountingIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // A forward iterator has to be default constructible. The end iterator in RulesFromText also
    // carries no place to report to, which is why operator++ tests m_reached.
    CountingIterator() = default;
    CountingIterator(const char* at, const char** reached) : m_at(at), m_reached(reached) {}

    reference operator*() const { return *m_at; }
    CountingIterator& operator++() {
        // The JSON reader works on its own copy of the iterator, so the position goes out through
        // a shared pointer. After "{" at offset 10 has been taken, *m_reached points at offset 11.
        ++m_at;
        if (m_reached != nullptr) {
            *m_reached = m_at;
        }
        return *this;
    }
    // Goes through the prefix form, so a step made this way is reported too.
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Compares the position alone; the end iterator has a null m_reached and must still equal an
    // iterator that has arrived there.
    bool operator==(const CountingIterator& other) const { return m_at == other.m_at; }

  private:
    const char* m_at = nullptr;
    const char** m_reached = nullptr;
};

// The line (from 1) of the byte at offset.
class LineIndex {
  public:
    // Keeps the offsets of the line breaks in ascending order, which the binary search in LineOf
    // depends on.
    explicit LineIndex(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                m_breaks.push_back(i);
            }
        }
    }
    int LineOf(std::size_t offset) const {
        const auto after = std::lower_bound(m_breaks.begin(), m_breaks.end(), offset);
        return static_cast<int>(after - m_breaks.begin()) + 1;
    }

  private:
    std::vector<std::size_t> m_breaks;
};

// One reading pass that notes where each record's object begins (the objects inside the
// top-level object's arrays), refuses a key given twice in an object (the tree would keep only
// the last), and catches the syntax error with its byte position.
class PlacingReader {
  public:
    using SaxJson = nlohmann::json;

    // Keeps a pointer into the text and a reference to lines, so both must outlive the reader, as
    // must the variable reached points to.
    PlacingReader(std::string_view text, const char** reached, const LineIndex& lines)
        : m_begin(text.data()), m_reached(reached), m_lines(lines) {}

    // Returning true tells the JSON reader to go on. Plain values are of no interest in this pass;
    // the tree parsed afterwards supplies them.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(SaxJson::number_integer_t) { return true; }
    bool number_unsigned(SaxJson::number_unsigned_t) { return true; }
    bool number_float(SaxJson::number_float_t, const SaxJson::string_t&) { return true; }
    bool string(SaxJson::string_t&) { return true; }
    bool binary(SaxJson::binary_t&) { return true; }

    bool start_object(std::size_t) {
        // The reader has just taken the "{".
        const std::size_t at = static_cast<std::size_t>(*m_reached - m_begin) - 1;
        // Two open levels, an object and an array in it, mean that this object is an entry of a
        // top-level list. The key last seen in the outer object is then the list's name. Deeper
        // objects and objects outside a list are not noted.
        if (m_stack.size() == 2 && m_stack[0].IsObject && !m_stack[1].IsObject) {
            RecordLines[m_stack[0].Key].push_back(m_lines.LineOf(at));
        }
        m_stack.push_back({true, {}, {}});
        return true;
    }
    // A key event arrives only inside an object, so m_stack is not empty and its top is the object
    // the key belongs to. Each level has its own set of keys, so two records may both have
    // "Active" while one record may not have it twice. Returning false ends the parse with Error
    // set.
    bool key(SaxJson::string_t& name) {
        Level& level = m_stack.back();
        if (!level.Keys.insert(name).second) {
            Error = "Line " + std::to_string(CurrentLine()) + ": the key " + Quoted(name) +
                    " is given twice in one object";
            return false;
        }
        level.Key = name;
        return true;
    }
    bool end_object() {
        m_stack.pop_back();
        return true;
    }
    // Arrays are pushed as well, although they have no keys, so that the stack's size is the true
    // nesting depth that start_object tests.
    bool start_array(std::size_t) {
        m_stack.push_back({false, {}, {}});
        return true;
    }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 5: syntax error ..."
        std::string what = e.what();
        // Cuts the library's prefix off, because its line and column would stand beside the line
        // given here. The text after "column 5: " is kept; when there is no column, the text after
        // "] " is.
        const std::size_t column = what.find("column ");
        const std::size_t colon =
            column == std::string::npos ? what.find("] ") : what.find(": ", column);
        if (colon != std::string::npos) {
            what = what.substr(colon + 2);
        }
        // The token read last may be part of a password.
        if (const std::size_t lastRead = what.find("; last read"); lastRead != std::string::npos) {
            what.resize(lastRead);
        }
        // The position counts the characters read, so the last one read is at position - 1:
        // position 5 means offset 4. Position 0 stays at 0, for the unsigned subtraction would
        // wrap round.
        const std::size_t at = position == 0 ? 0 : position - 1;
        Error = "Line " + std::to_string(m_lines.LineOf(at)) + ": not valid JSON: " + what;
        return false;
    }

    std::string Error;
    // The start line of each record, by list key, in order.
    std::map<std::string, std::vector<int>> RecordLines;

  private:
    // One open object or array. Key and Keys stay unused for an array.
    struct Level {
        bool IsObject;
        std::string Key;  // the latest key of an object
        std::set<std::string> Keys;
    };
    int CurrentLine() const {
        // *m_reached is one past the last character taken, so one is subtracted to stay on that
        // character's line. For a repeated key this is the line on which the key ends.
        const std::size_t read = static_cast<std::size_t>(*m_reached - m_begin);
        return m_lines.LineOf(read == 0 ? 0 : read - 1);
    }

    const char* m_begin;
    const char** m_reached;
    const LineIndex& m_lines;
    std::vector<Level> m_stack;
};

// ---------------------------------------------------------------- reading: values

const char* TypeName(const Json& value) {
    if (value.is_boolean()) {
        return "true or false";
    }
    // Tested before is_number(), which holds for whole numbers too; in the other order 3 would be
    // called "a number".
    if (value.is_number_integer()) {
        return "a whole number";
    }
    if (value.is_number()) {
        return "a number";
    }
    if (value.is_string()) {
        return "a text";
    }
    if (value.is_null()) {
        return "null";
    }
    if (value.is_array()) {
        return "a list";
    }
    return "an object";
}

// Lists the names as a sentence would. Three names a, b and c come out as "a", "b" or "c": a comma
// goes before each name but the first and the last, and " or " before the last.
template <std::size_t M>
std::string Choices(const std::array<std::string_view, M>& names) {
    std::string text;
    for (std::size_t i = 0; i < M; ++i) {
        text += i == 0 ? "" : (i + 1 == M ? " or " : ", ");
        text += Quoted(names[i]);
    }
    return text;
}

// Reads the members of one record object; the first fault wins and is kept.
class ObjectReader {
  public:
    // Keeps a reference to the object, which must outlive the reader. The expected course is
    // ReadIndex, then the typed reads, then RefuseUnknownKeys, and only then the question whether
    // it Failed().
    ObjectReader(const Json& object, int line, const char* kind)
        : m_object(object), m_line(line), m_kind(kind) {}

    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    int Index() const { return m_index; }

    // For a record whose index is given beside it: "Index" then counts as an unknown key.
    void IndexGivenApart(int index) {
        m_indexApart = true;
        m_index = index;
    }

    // Has to come before the other reads, because Fail names the record by m_index. If the index
    // itself is missing or wrong, m_index stays -1 and the messages give the line and kind alone.
    void ReadIndex(int maxIndex) {
        if (m_indexApart) {
            return;
        }
        std::int64_t value = -1;
        if (Integer(kIndexKey, 0, maxIndex, value)) {
            m_index = static_cast<int>(value);
        }
    }
    // Like the other reads, leaves out as it was when the key is missing or wrong. The caller has
    // filled the record with New() before, so out then keeps its default until the fault is
    // reported.
    void Bool(const char* key, core::Bool8& out) {
        const Json* value = Member(key);
        if (value == nullptr) {
            return;
        }
        if (!value->is_boolean()) {
            Fail(Quoted(key) + " must be true or false, not " + TypeName(*value));
            return;
        }
        out = value->get<bool>();
    }
    // Passing given makes the key optional and tells the caller whether it was there; without it a
    // missing key is a fault.
    template <std::size_t N>
    void Text(const char* key, core::ShortString<N>& out, bool* given = nullptr) {
        const Json* value = given != nullptr ? Optional(key) : Member(key);
        if (given != nullptr) {
            *given = value != nullptr;
        }
        if (value == nullptr) {
            return;
        }
        if (!value->is_string()) {
            Fail(Quoted(key) + " must be a text, not " + TypeName(*value));
            return;
        }
        const std::string& text = value->get_ref<const std::string&>();
        // N is the field's capacity in bytes, not in characters: a letter such as "é" takes two
        // bytes of it. A longer text is refused here rather than cut short.
        if (text.size() > N) {
            Fail(Quoted(key) + " is " + std::to_string(text.size()) + " bytes long; its limit is " +
                 std::to_string(N) + " bytes");
            return;
        }
        for (const char c : text) {
            // Made unsigned first, because where char is signed the bytes of a multi-byte UTF-8
            // character would be negative and count as below 0x20.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                Fail(Quoted(key) + " holds a control character (code " + std::to_string(byte) +
                     ")");
                return;
            }
        }
        out.Set(text);
    }
    // The upper bound handed to Integer is the largest 32-bit value, so the cast below cannot lose
    // anything.
    void Int32(const char* key, std::int64_t min, core::LeInt32& out) {
        std::int64_t value = 0;
        if (Integer(key, min, kInt32Max, value)) {
            out = static_cast<std::int32_t>(value);
        }
    }
    template <std::size_t M>
    void Enum(const char* key, const std::array<std::string_view, M>& names, std::uint8_t& out) {
        const Json* value = Member(key);
        if (value == nullptr) {
            return;
        }
        if (value->is_string()) {
            const std::string& text = value->get_ref<const std::string&>();
            // A name's place in the table is the value stored in the record, so reordering a table
            // changes what is stored. The comparison is exact, including upper and lower case.
            for (std::size_t i = 0; i < M; ++i) {
                if (names[i] == text) {
                    out = static_cast<std::uint8_t>(i);
                    return;
                }
            }
        }
        // Numbers end here even when they would be in range. This is how a damaged value, which
        // EnumValue writes as its number, is refused on reading.
        Fail(Quoted(key) + " must be " + Choices(names) + ", not " +
             (value->is_string() ? Quoted(value->get_ref<const std::string&>()) : value->dump()));
    }
    // One character: "" for none, a one-byte text, or the byte's number.
    void Character(const char* key, std::uint8_t& out) {
        const Json* value = Member(key);
        if (value == nullptr) {
            return;
        }
        if (value->is_string()) {
            const std::string& text = value->get_ref<const std::string&>();
            // The size is in bytes, so a single character outside ASCII is too long for this
            // branch and has to be given as a number, as CharacterValue writes it.
            if (text.size() <= 1) {
                out = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]);
                return;
            }
        } else if (value->is_number_integer()) {
            // An unsigned number too large for int64 comes out negative here, so it fails the
            // range test as well and does not pass as some small byte.
            const auto number = value->get<std::int64_t>();
            if (number >= 0 && number <= 255) {
                out = static_cast<std::uint8_t>(number);
                return;
            }
        }
        Fail(Quoted(key) +
             " must be one character (\"\" for none) or a byte's number from 0 to 255, not " +
             value->dump());
    }

    // Refuses the keys nobody read: a misspelt key must not drop its setting silently.
    void RefuseUnknownKeys() {
        if (Failed()) {
            return;
        }
        std::string unknown;
        for (const auto& [key, value] : m_object.items()) {
            if (!m_read.contains(key)) {
                unknown += unknown.empty() ? "" : ", ";
                unknown += Quoted(key);
            }
        }
        if (!unknown.empty()) {
            Fail("unknown key " + unknown + (m_missing.empty() ? "" : "; " + m_missing));
        } else if (!m_missing.empty()) {
            Fail(m_missing);
        }
    }

  private:
    // Keeps the first fault only; later ones may just follow from it.
    void Fail(std::string text) {
        if (m_error.empty()) {
            m_error = Place(m_line, m_kind, m_index) + std::move(text);
        }
    }
    // Notes the key as known even if it is absent. After a fault it returns null, which turns the
    // remaining reads into no-ops, so the Read overloads need no check after each line. The
    // pointer points into m_object.
    const Json* Optional(const char* key) {
        m_read.insert(key);
        if (Failed()) {
            return nullptr;
        }
        const auto found = m_object.find(key);
        return found == m_object.end() ? nullptr : &*found;
    }
    // A missing key is only noted here, and only the first one; it becomes a fault when
    // RefuseUnknownKeys runs. Until then Failed() stays false and the other keys are read and
    // checked as usual.
    const Json* Member(const char* key) {
        const Json* value = Optional(key);
        // Said after the unknown keys: a missing key is most often a misspelt one.
        if (value == nullptr && !Failed() && m_missing.empty()) {
            m_missing = "the key " + Quoted(key) + " is missing";
        }
        return value;
    }
    bool Integer(const char* key, std::int64_t min, std::int64_t max, std::int64_t& out) {
        const Json* value = Member(key);
        if (value == nullptr) {
            return false;
        }
        const std::string range = " from " + std::to_string(min) + " to " + std::to_string(max);
        if (!value->is_number_integer()) {
            Fail(Quoted(key) + " must be a whole number" + range + ", not " + value->dump());
            return false;
        }
        // JSON allows whole numbers above the largest int64, and reading one as int64 would wrap:
        // 18446744073709551615 would become -1 and could slip into a range that allows negatives.
        // Such numbers are marked here, and the message shows them as dump() writes them.
        const bool tooLarge =
            value->is_number_unsigned() &&
            value->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const std::int64_t number =
            tooLarge ? std::numeric_limits<std::int64_t>::max() : value->get<std::int64_t>();
        if (tooLarge || number < min || number > max) {
            Fail(Quoted(key) + " is " + value->dump() + ", outside its range" + range);
            return false;
        }
        out = number;
        return true;
    }

    const Json& m_object;
    int m_line;
    const char* m_kind;
    int m_index = -1;
    bool m_indexApart = false;
    std::set<std::string> m_read;
    std::string m_missing;
    std::string m_error;
};

// Starts from New(), so members the text does not mention, such as the password when it is left
// out, have that function's values. A key added here is at once required of each text, unless it
// is read with a given flag as the password is.
void Read(ObjectReader& in, RulesEntry<core::TFilterRecord>& entry) {
    core::TFilterRecord& r = entry.Record;
    r = core::TFilterRecord::New();
    in.ReadIndex(kMaxSlotIndex);
    in.Bool("Active", r.Active);
    in.Enum("Match What", core::kMatchWhatNames, r.MatchWhat);
    in.Text("Match Text", r.MatchText);
    in.Enum("Match Type", core::kMatchTypeNames, r.MatchType);
    in.Bool("Case Sensitive", r.CaseSensitive);
    in.Enum("Perform Function", core::kPerformFunctionNames, r.PerformFunction);
    in.Bool("Stop If Found", r.StopIfFound);
    in.Text("Log Window Name", r.LogWindowName);
    in.Text("Log File Directory", r.LogFileDir);
    in.Enum("Split Log", core::kFilterSplitLogNames, r.SplitLog);
    in.Enum("Database Type", core::kDBTypeNames, r.DBType);
    in.Text("Data Source", r.DBODBCDSN);
    in.Text("User", r.DBUser);
    in.Text(kPasswordKey, r.DBPass, &entry.PasswordGiven);
}

// Monitors share the connection slots with the filter rules, hence the same index limit. The
// format number is checked for its range here; whether a log format of that number exists can only
// be told by CheckRules, once all lists are read.
void Read(ObjectReader& in, RulesEntry<core::TMonitorRecord>& entry) {
    core::TMonitorRecord& r = entry.Record;
    r = core::TMonitorRecord::New();
    in.ReadIndex(kMaxSlotIndex);
    in.Bool("Active", r.Active);
    in.Text("Monitor Directory", r.MonitorDir);
    in.Text("Match Files", r.MatchFiles);
    in.Int32("Format Number", 0, r.FormatNumber);
    in.Enum("Send To", core::kSendToNames, r.SendTo);
    in.Enum("Database Type", core::kDBTypeNames, r.DBType);
    in.Text("Data Source", r.DBODBCDSN);
    in.Text("User", r.DBUser);
    in.Text(kPasswordKey, r.DBPass, &entry.PasswordGiven);
    in.Text("Database Table", r.DBTable);
    in.Text("Field Map", r.FieldMap);
    in.Text("Log File Directory", r.LogFileDir);
    in.Text("Destination Format", r.DestFormat);
    in.Enum("Split Log", core::kMonitorSplitLogNames, r.SplitLog);
    in.Bool("Recycle Processed", r.RecycleProcessed);
    in.Bool("Create Empty File", r.CreateEmptyFile);
}

// Log formats take no connection slot, so their limit is kMaxIndex. PasswordGiven is left at its
// initial value, for there is no password to read.
void Read(ObjectReader& in, RulesEntry<core::TLogFormatRecord>& entry) {
    core::TLogFormatRecord& r = entry.Record;
    r = core::TLogFormatRecord::New();
    in.ReadIndex(kMaxIndex);
    in.Int32("Format Number", 0, r.FormatNumber);
    in.Text("Format Name", r.FormatName);
    in.Text("Description", r.Description);
    in.Text("Comment Characters", r.CommentChars);
}

// "Character" and "Group Character" go through Character(), which takes a byte's number beside a
// text, so that bytes outside ASCII survive an export and import.
void Read(ObjectReader& in, RulesEntry<core::TLogFieldRecord>& entry) {
    core::TLogFieldRecord& r = entry.Record;
    r = core::TLogFieldRecord::New();
    in.ReadIndex(kMaxIndex);
    in.Int32("Format Number", 0, r.FormatNumber);
    in.Int32("Field Order", 0, r.FieldOrder);
    in.Enum("Field Type", core::kFieldTypeNames, r.FieldType);
    in.Int32("Field Size", 0, r.FieldSize);
    in.Character("Character", r.Character);
    in.Character("Group Character", r.GroupChar);
}

template <class R>
Status ReadList(const Json& root, const char* key, const std::vector<int>& lines,
                std::vector<RulesEntry<R>>& out) {
    // RulesFromText has made sure that the key is there; at() would throw otherwise.
    const Json& list = root.at(key);
    if (!list.is_array()) {
        return Status::Error("The value of " + Quoted(key) + " must be a list, not " +
                             TypeName(list));
    }
    std::size_t position = 0;
    for (const Json& object : list) {
        const int line = position < lines.size() ? lines[position] : 0;
        ++position;
        if (!object.is_object()) {
            return Status::Error(Place(line, kRecordKind<R>, -1) + "each entry of " + Quoted(key) +
                                 " must be an object, not " + TypeName(object));
        }
        RulesEntry<R> entry;
        entry.Line = line;
        ObjectReader in(object, line, kRecordKind<R>);
        Read(in, entry);
        in.RefuseUnknownKeys();
        if (in.Failed()) {
            return Status::Error(in.Error());
        }
        entry.Index = in.Index();
        out.push_back(std::move(entry));
    }
    // The text may give the records in any order, while CheckRules and ReplaceList need them by
    // index. The sort is stable so that of two records with the same index the one later in the
    // text is reported as the repeat.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.Index < b.Index; });
    return Status::Ok();
}

// ---------------------------------------------------------------- checks across records

template <class R>
Status CheckIndexes(const std::vector<RulesEntry<R>>& entries) {
    std::map<int, int> lines;
    for (const RulesEntry<R>& entry : entries) {
        const auto [at, added] = lines.emplace(entry.Index, entry.Line);
        if (!added) {
            std::string text =
                PlaceOf(entry) + "the index " + std::to_string(entry.Index) + " is used twice";
            if (at->second > 0) {
                text += " (first at line " + std::to_string(at->second) + ")";
            }
            return Status::Error(std::move(text));
        }
    }
    return Status::Ok();
}

// Turns the result of a validation function, null for no problem, into a status that names the
// record.
template <class R>
Status EditorCheck(const RulesEntry<R>& entry, const char* problem) {
    if (problem == nullptr) {
        return Status::Ok();
    }
    return Status::Error(PlaceOf(entry) + problem);
}

// Equal neighbours count as sorted; repeated indexes are found by CheckIndexes.
template <class R>
bool SortedByIndex(const std::vector<RulesEntry<R>>& entries) {
    return std::is_sorted(entries.begin(), entries.end(),
                          [](const auto& a, const auto& b) { return a.Index < b.Index; });
}

// ---------------------------------------------------------------- applying

template <class R>
std::string Bytes(const R& record) {
    const auto bytes = core::BytesOf(record);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Tells whether a Set can be spared. ConnSlot is never read from the text, so a record from there
// holds just what New() gave it; it is made equal in the copy a, or unchanged rules and monitors
// could look different and be written again.
template <class R>
bool SameRecord(R a, const R& b) {
    if constexpr (requires { a.ConnSlot; }) {
        a.ConnSlot = b.ConnSlot;
    }
    return Bytes(a) == Bytes(b);
}

// A record that leaves its password out keeps the one of the record it replaces, when the
// password still belongs to the same data source and user.
template <class R>
void KeepPasswords(std::vector<RulesEntry<R>>& entries, const std::vector<RulesEntry<R>>& current) {
    // The pointers lead into current, which must stay as it is until the loop below ends.
    std::map<int, const R*> byIndex;
    for (const RulesEntry<R>& entry : current) {
        byIndex[entry.Index] = &entry.Record;
    }
    for (RulesEntry<R>& entry : entries) {
        if (entry.PasswordGiven) {
            continue;
        }
        // Whatever the record held is cleared first, so an old password is taken over only through
        // the test below. A rule moved to another index does not find its old record there, and so
        // loses a password that the text left out.
        entry.Record.DBPass.Set("");
        const auto found = byIndex.find(entry.Index);
        if (found != byIndex.end() &&
            found->second->DBODBCDSN.View() == entry.Record.DBODBCDSN.View() &&
            found->second->DBUser.View() == entry.Record.DBUser.View()) {
            entry.Record.DBPass = found->second->DBPass;
        }
        // The question is settled now, so a second call leaves this entry alone.
        entry.PasswordGiven = true;
    }
}

template <class R>
Result<std::vector<RulesEntry<R>>> ReadEntries(
    const Result<std::vector<IndexedRecord<R>>>& records) {
    if (!records) {
        return records.Error();
    }
    std::vector<RulesEntry<R>> entries;
    entries.reserve(records->size());
    for (const IndexedRecord<R>& record : *records) {
        entries.push_back({record.Index, record.Record, true, 0});
    }
    return entries;
}

// The second parameter is a tag and its pointer is not used: a null pointer of the record type
// picks the list, which lets the template ReplaceList name its list through R.
Result<std::vector<RulesEntry<core::TFilterRecord>>> Current(
    const RecordsConfiguration& configuration, const core::TFilterRecord*) {
    return ReadEntries(configuration.Filters());
}
Result<std::vector<RulesEntry<core::TMonitorRecord>>> Current(
    const RecordsConfiguration& configuration, const core::TMonitorRecord*) {
    return ReadEntries(configuration.Monitors());
}
Result<std::vector<RulesEntry<core::TLogFormatRecord>>> Current(
    const RecordsConfiguration& configuration, const core::TLogFormatRecord*) {
    return ReadEntries(configuration.LogFormats());
}
Result<std::vector<RulesEntry<core::TLogFieldRecord>>> Current(
    const RecordsConfiguration& configuration, const core::TLogFieldRecord*) {
    return ReadEntries(configuration.LogFields());
}

// A record that only holds a place while the list grows to an index: one that does nothing.
template <class R>
R Placeholder(R record) {
    // The test is for the member itself, as log formats and log fields have no Active and are
    // returned unchanged.
    if constexpr (requires { record.Active; }) {
        record.Active = false;
    }
    return record;
}

// Makes the list hold exactly the wanted records at their indexes: deletes what is not wanted,
// overwrites what changed in place (a monitor's thread keeps running), and adds the rest. Add
// takes the lowest empty index, so a record meant for a higher one first fills the gaps below
// it with placeholders, deleted again at the end.
template <class R>
Status ReplaceList(RecordsConfiguration& configuration, RecordListKind kind,
                   const std::vector<RulesEntry<R>>& wanted) {
    // Example: the list holds 0 and 1, and 0 and 3 are wanted. Index 1 is deleted and 0 is
    // overwritten if it differs. Add then gives 1 and 2, which become placeholders, and next 3,
    // which gets its real record by Set. At the end 1 and 2 are deleted.
    auto current = Current(configuration, static_cast<const R*>(nullptr));
    if (!current) {
        return current.Error();
    }
    std::map<int, const R*> wantedAt;
    for (const RulesEntry<R>& entry : wanted) {
        wantedAt[entry.Index] = &entry.Record;
    }
    std::set<int> held;
    for (const RulesEntry<R>& entry : *current) {
        // Deleting comes before adding, so the places of records no longer wanted are free when
        // Add looks for the lowest empty index.
        if (!wantedAt.contains(entry.Index)) {
            if (Status deleted = configuration.Delete(kind, entry.Index); !deleted) {
                return deleted;
            }
        } else {
            held.insert(entry.Index);
        }
    }
    for (const RulesEntry<R>& entry : *current) {
        // Only records that differ are written, so an import that changes one rule leaves the
        // others alone.
        if (held.contains(entry.Index) && !SameRecord(*wantedAt[entry.Index], entry.Record)) {
            if (Status set = configuration.Set(entry.Index, *wantedAt[entry.Index]); !set) {
                return set;
            }
        }
    }
    std::vector<int> placeholders;
    Status result = Status::Ok();
    // The wanted records must be in ascending order without repeats, which CheckRules ensures. If
    // 3 came before 1, a placeholder would sit at 1, Add could not return 1 any more, and the loop
    // would end only when Add fails.
    for (const RulesEntry<R>& entry : wanted) {
        if (held.contains(entry.Index)) {
            continue;
        }
        for (;;) {
            Result<int> added = configuration.Add(Placeholder(entry.Record));
            if (!added) {
                result = added.Error();
                break;
            }
            if (*added == entry.Index) {
                // The record went in by Add as an inactive placeholder, so this Set is what brings
                // in its real state, including Active.
                result = configuration.Set(entry.Index, entry.Record);
                break;
            }
            placeholders.push_back(*added);
        }
        if (!result) {
            break;
        }
    }
    // Runs after a failure too, so that fillers do not stay in the list. A failed delete does not
    // replace the error already held in result.
    for (const int index : placeholders) {
        (void)configuration.Delete(kind, index);
    }
    return result;
}

// Stops at the first list that fails and leaves the earlier ones replaced; ApplyRules is the one
// that puts things back. Each ReplaceList reads its list afresh, so fields that went away with a
// deleted format are seen as missing and added again if wanted.
Status ReplaceAll(const RulesDocument& rules, RecordsConfiguration& configuration) {
    if (Status done = ReplaceList(configuration, RecordListKind::Filters, rules.Filters); !done) {
        return done;
    }
    if (Status done = ReplaceList(configuration, RecordListKind::Monitors, rules.Monitors); !done) {
        return done;
    }
    // Formats before fields: deleting a format deletes its fields.
    if (Status done = ReplaceList(configuration, RecordListKind::LogFormats, rules.LogFormats);
        !done) {
        return done;
    }
    return ReplaceList(configuration, RecordListKind::LogFields, rules.LogFields);
}

// There is no separate save for the log fields. The code relies on saving LogFormats to write them
// too, since SaveRulesToDataDir expects a file for each of the four lists afterwards.
Status SaveAll(RecordsConfiguration& configuration) {
    for (const RecordListKind kind :
         {RecordListKind::Filters, RecordListKind::Monitors, RecordListKind::LogFormats}) {
        if (Status saved = configuration.Save(kind); !saved) {
            return saved;
        }
    }
    return Status::Ok();
}

// ---------------------------------------------------------------- files

std::string ErrnoText(int error) {
    return platform::ErrnoText(error);
}

using platform::Descriptor;

// Removes the staging directory and what is left in it.
class StagingDirectory {
  public:
    explicit StagingDirectory(std::string path) : m_path(std::move(path)) {}
    // Runs on each way out of SaveRulesToDataDir once the directory exists. After a success the
    // new files have been renamed away and what is left are the ".old" links. rmdir removes only
    // an empty directory, so a file under some other name would keep the directory in place.
    ~StagingDirectory() {
        for (const char* name : {core::kFiltersFileName, core::kMonitorsFileName,
                                 core::kLogFormatsFileName, core::kLogFieldsFileName}) {
            ::unlink((m_path + name).c_str());
            ::unlink((m_path + name + ".old").c_str());
        }
        ::rmdir(m_path.c_str());
    }
    // Not copyable, because the copy's destructor would remove the directory while the other
    // object still uses it.
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;
    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;  // with a trailing "/"
};

}  // namespace

// The records are not run through CheckRules, so a configuration that breaks its rules can still
// be exported and looked at. What stops the export is a text that is not UTF-8, or an exception
// turned into a status below.
Result<std::string> RulesToText(const RulesDocument& rules, bool withPasswords) {
    try {
        Json root = Json::object();
        root[kVersionKey] = kTextVersion;
        if (Status done = AppendList(root, kFiltersKey, rules.Filters, withPasswords); !done) {
            return done;
        }
        if (Status done = AppendList(root, kMonitorsKey, rules.Monitors, withPasswords); !done) {
            return done;
        }
        if (Status done = AppendList(root, kLogFormatsKey, rules.LogFormats, withPasswords);
            !done) {
            return done;
        }
        if (Status done = AppendList(root, kLogFieldsKey, rules.LogFields, withPasswords); !done) {
            return done;
        }
        return root.dump(2) + "\n";
    } catch (const std::bad_alloc&) {
        return Status::Error("Out of memory while writing the rules text.");
    } catch (const nlohmann::json::exception& e) {
        return Status::Error(std::string("The rules text could not be made: ") + e.what());
    }
}

Result<RulesDocument> RulesFromText(std::string_view text) {
    // Checked before parsing, so an oversized text costs neither the line index nor the tree.
    if (text.size() > kMaxRulesTextBytes) {
        return Status::Error("The rules text is larger than " +
                             std::to_string(kMaxRulesTextBytes / (1024 * 1024)) + " MiB.");
    }
    try {
        const LineIndex lines(text);
        const char* reached = text.data();
        PlacingReader placing(text, &reached, lines);
        const CountingIterator first(text.data(), &reached);
        const CountingIterator last(text.data() + text.size(), nullptr);
        // First pass, for places and repeated keys. It fails when a callback returns false, and
        // placing.Error then usually says why; the fixed text covers the case that it does not.
        if (!nlohmann::json::sax_parse(first, last, &placing)) {
            return Status::Error(placing.Error.empty() ? "Line 1: not valid JSON" : placing.Error);
        }
        // Second pass, for the values. The text is known to be valid JSON without repeated keys by
        // now, so the tree drops nothing silently.
        const Json root = Json::parse(text);
        if (!root.is_object()) {
            return Status::Error("Line 1: the rules text must be a JSON object, not " +
                                 std::string(TypeName(root)));
        }
        std::string unknown;
        std::string missing;
        for (const auto& [key, value] : root.items()) {
            if (key != kVersionKey && key != kFiltersKey && key != kMonitorsKey &&
                key != kLogFormatsKey && key != kLogFieldsKey) {
                unknown += (unknown.empty() ? "" : ", ") + Quoted(key);
            }
        }
        for (const char* key :
             {kVersionKey, kFiltersKey, kMonitorsKey, kLogFormatsKey, kLogFieldsKey}) {
            if (!root.contains(key)) {
                missing += (missing.empty() ? "" : ", ") + Quoted(key);
            }
        }
        // Unknown keys are reported before missing ones: a misspelt list name is both, and the
        // unknown spelling shows the user what to correct.
        if (!unknown.empty()) {
            return Status::Error("The rules text has the unknown key " + unknown);
        }
        if (!missing.empty()) {
            return Status::Error("The rules text lacks the key " + missing +
                                 " (an empty list is [])");
        }
        const Json& version = root.at(kVersionKey);
        // The type is tested first, since get() throws on a value that is not a number. A version
        // written as 1.0 is a floating-point number in JSON terms here and is refused.
        if (!version.is_number_integer() || version.get<std::int64_t>() != kTextVersion) {
            return Status::Error("The rules text is of version " + version.dump() +
                                 "; this Corvane reads version " + std::to_string(kTextVersion));
        }
        RulesDocument rules;
        if (Status read =
                ReadList(root, kFiltersKey, placing.RecordLines[kFiltersKey], rules.Filters);
            !read) {
            return read;
        }
        if (Status read =
                ReadList(root, kMonitorsKey, placing.RecordLines[kMonitorsKey], rules.Monitors);
            !read) {
            return read;
        }
        if (Status read = ReadList(root, kLogFormatsKey, placing.RecordLines[kLogFormatsKey],
                                   rules.LogFormats);
            !read) {
            return read;
        }
        if (Status read =
                ReadList(root, kLogFieldsKey, placing.RecordLines[kLogFieldsKey], rules.LogFields);
            !read) {
            return read;
        }
        // ReadList looked at each record alone; this compares them with each other. The lists are
        // sorted by now, so the order test at its start passes.
        if (Status checked = CheckRules(rules); !checked) {
            return checked;
        }
        return rules;
    } catch (const std::bad_alloc&) {
        return Status::Error("Out of memory while reading the rules text.");
    } catch (const nlohmann::json::exception& e) {
        return Status::Error(std::string("The rules text could not be read: ") + e.what());
    }
}

// Run on a text just read, and again by ApplyRules and SaveRulesToDataDir, which take a document
// from any source and rely on the order and uniqueness proved here.
Status CheckRules(const RulesDocument& rules) {
    if (!SortedByIndex(rules.Filters) || !SortedByIndex(rules.Monitors) ||
        !SortedByIndex(rules.LogFormats) || !SortedByIndex(rules.LogFields)) {
        return Status::Error("The records of a list are not in index order.");
    }
    for (Status checked : {CheckIndexes(rules.Filters), CheckIndexes(rules.Monitors),
                           CheckIndexes(rules.LogFormats), CheckIndexes(rules.LogFields)}) {
        if (!checked) {
            return checked;
        }
    }
    // The limit holds for the sum: 200 filter rules and 57 monitors are 257 and are refused,
    // although each list would fit by itself.
    if (rules.Filters.size() + rules.Monitors.size() > kMaxSlotRecords) {
        return Status::Error(
            "There are " + std::to_string(rules.Filters.size()) + " filter rules and " +
            std::to_string(rules.Monitors.size()) + " monitors; together they can be at most " +
            std::to_string(kMaxSlotRecords) + " (each takes one of the connection slots)");
    }
    for (const auto& entry : rules.Filters) {
        if (Status checked = EditorCheck(entry, FilterProblem(entry.Record)); !checked) {
            return checked;
        }
    }
    std::vector<IndexedRecord<core::TLogFormatRecord>> formats;
    std::map<std::int32_t, int> formatLines;
    // The formats are checked before the monitors and fields, because this loop collects the
    // numbers those may refer to. LogFormatProblem is given the formats that passed before this
    // one, not the whole list.
    for (const auto& entry : rules.LogFormats) {
        const std::int32_t number = entry.Record.FormatNumber.Get();
        if (number < 0) {
            return Status::Error(PlaceOf(entry) + "\"Format Number\" must not be negative");
        }
        if (!formatLines.emplace(number, entry.Line).second) {
            return Status::Error(PlaceOf(entry) + "the format number " + std::to_string(number) +
                                 " is used twice");
        }
        if (Status checked = EditorCheck(entry, LogFormatProblem(entry.Record, formats));
            !checked) {
            return checked;
        }
        formats.push_back({entry.Index, entry.Record});
    }
    // Returns an error when the entry's format number belongs to no log format of the document.
    // Zero is an ordinary number and needs a format too. Negative numbers pass here, so it is for
    // the record's own check, made just before, to rule on them.
    const auto namesNoFormat = [&](const auto& entry) {
        const std::int32_t number = entry.Record.FormatNumber.Get();
        if (number >= 0 && !formatLines.contains(number)) {
            return Status::Error(PlaceOf(entry) + "\"Format Number\" " + std::to_string(number) +
                                 " names no log format");
        }
        return Status::Ok();
    };
    for (const auto& entry : rules.Monitors) {
        if (Status checked = EditorCheck(entry, MonitorProblem(entry.Record)); !checked) {
            return checked;
        }
        if (Status checked = namesNoFormat(entry); !checked) {
            return checked;
        }
    }
    for (const auto& entry : rules.LogFields) {
        if (Status checked = EditorCheck(entry, LogFieldProblem(entry.Record)); !checked) {
            return checked;
        }
        if (Status checked = namesNoFormat(entry); !checked) {
            return checked;
        }
    }
    return Status::Ok();
}

Result<RulesDocument> ReadRules(const RecordsConfiguration& configuration) {
    RulesDocument rules;
    auto filters = Current(configuration, static_cast<const core::TFilterRecord*>(nullptr));
    auto monitors = Current(configuration, static_cast<const core::TMonitorRecord*>(nullptr));
    auto formats = Current(configuration, static_cast<const core::TLogFormatRecord*>(nullptr));
    auto fields = Current(configuration, static_cast<const core::TLogFieldRecord*>(nullptr));
    // All four reads are made first; the first failure in this order is returned, before any of
    // the results is opened. Dereferencing a failed result is thereby avoided.
    for (const Status* status :
         {&filters.Error(), &monitors.Error(), &formats.Error(), &fields.Error()}) {
        if (!status->IsOk()) {
            return *status;
        }
    }
    rules.Filters = std::move(*filters);
    rules.Monitors = std::move(*monitors);
    rules.LogFormats = std::move(*formats);
    rules.LogFields = std::move(*fields);
    return rules;
}

Status ApplyRules(const RulesDocument& given, RecordsConfiguration& configuration) {
    if (Status checked = CheckRules(given); !checked) {
        return checked;
    }
    try {
        // The old records serve twice: as the source of passwords the text leaves out, and as the
        // state to go back to. If they cannot be read, nothing has been changed yet.
        Result<RulesDocument> before = ReadRules(configuration);
        if (!before) {
            return before.Error();
        }
        RulesDocument rules = given;
        // Only filter rules and monitors have passwords. This works on the copy, as the given
        // document is the caller's.
        KeepPasswords(rules.Filters, before->Filters);
        KeepPasswords(rules.Monitors, before->Monitors);
        Status applied = ReplaceAll(rules, configuration);
        // Saving is tried only after all lists were replaced. If replacing failed, no save was
        // asked for, and putting the records back in memory is enough; if a save failed, some
        // files may hold new records already.
        const bool filesTouched = applied.IsOk();
        if (applied) {
            applied = SaveAll(configuration);
        }
        if (applied) {
            return Status::Ok();
        }
        // Back to what was there; when a save failed, the files written before it are written
        // again with the old records.
        Status restored = ReplaceAll(*before, configuration);
        if (restored && filesTouched) {
            restored = SaveAll(configuration);
        }
        if (!restored) {
            return Status::Error(applied.Message() +
                                 " Putting the old records back failed too: " + restored.Message());
        }
        return Status::Error(applied.Message() + " Nothing was changed.");
    } catch (const std::bad_alloc&) {
        return Status::Error("Out of memory while applying the rules.");
    }
}

// Builds a record store for this call alone and takes a copy of the lists out of it, so the
// returned document does not depend on the store. File names are appended to the directory
// directly, so dataDir must end with "/".
Result<RulesDocument> LoadRulesFromDataDir(const std::string& dataDir,
                                           core::Diagnostics& diagnostics) {
    try {
        core::SharedRecords records;
        core::LoadRecordFiles(dataDir, records, diagnostics);
        LocalRecordsConfiguration configuration(records, dataDir, diagnostics);
        Result<RulesDocument> rules = ReadRules(configuration);
        // Called whether or not the reading succeeded; the result to return has been taken before.
        records.ReleaseAll();
        return rules;
    } catch (const std::bad_alloc&) {
        return Status::Error("Out of memory while reading the record files.");
    }
}

Status SaveRulesToDataDir(const RulesDocument& given, const std::string& dataDir,
                          core::Diagnostics& diagnostics) {
    if (Status checked = CheckRules(given); !checked) {
        return checked;
    }
    RulesDocument rules = given;
    {
        // The old files are loaded only for their passwords, and the block lets go of them before
        // writing begins.
        Result<RulesDocument> before = LoadRulesFromDataDir(dataDir, diagnostics);
        if (!before) {
            return before.Error();
        }
        KeepPasswords(rules.Filters, before->Filters);
        KeepPasswords(rules.Monitors, before->Monitors);
    }
    // The new files are written whole into a directory of their own beside the old ones, then
    // renamed over them; the old ones are kept as links until all four are in place.
    std::string stagingPath = dataDir + ".corvane-import.XXXXXX";
    if (::mkdtemp(stagingPath.data()) == nullptr) {
        return Status::Error("Unable to write to " + dataDir + ": " + ErrnoText(errno));
    }
    // Made only after mkdtemp succeeded, so its destructor does not try to remove a directory that
    // was never created.
    const StagingDirectory staging(stagingPath + "/");
    try {
        core::SharedRecords records;
        LocalRecordsConfiguration configuration(records, staging.Path(), diagnostics);
        Status filled = Status::Ok();
        // After the first failed Add the remaining records are skipped and filled keeps that
        // error. The entries come in index order, but their index is not handed to Add: what
        // carries over is the order.
        const auto addAll = [&](const auto& entries) {
            for (const auto& entry : entries) {
                if (!filled) {
                    return;
                }
                if (Result<int> added = configuration.Add(entry.Record); !added) {
                    filled = added.Error();
                }
            }
        };
        addAll(rules.Filters);
        addAll(rules.Monitors);
        addAll(rules.LogFormats);
        addAll(rules.LogFields);
        if (filled) {
            filled = SaveAll(configuration);
        }
        // Released before filled is looked at, so that the failing way does it too. From here on
        // only the files in the staging directory matter.
        records.ReleaseAll();
        if (!filled) {
            return Status::Error(filled.Message() + " Nothing was changed.");
        }
    } catch (const std::bad_alloc&) {
        return Status::Error("Out of memory while writing the record files.");
    }
    const std::array<const char*, 4> names{core::kFiltersFileName, core::kMonitorsFileName,
                                           core::kLogFormatsFileName, core::kLogFieldsFileName};
    std::array<bool, 4> hadOld{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string target = dataDir + names[i];
        // A hard link keeps the old content reachable after rename() has given the name to the new
        // file. ENOENT means that there was no old file, and hadOld stays false so that going back
        // removes the new one. Up to here no file in dataDir has been replaced, so a failure can
        // simply return.
        if (::link(target.c_str(), (staging.Path() + names[i] + ".old").c_str()) == 0) {
            hadOld[i] = true;
        } else if (errno != ENOENT) {
            return Status::Error("Unable to write to " + target + ": " + ErrnoText(errno) +
                                 ". Nothing was changed.");
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string target = dataDir + names[i];
        // Each rename swaps one file in a single step, but the four together are not one step,
        // hence the way back below.
        if (::rename((staging.Path() + names[i]).c_str(), target.c_str()) == 0) {
            continue;
        }
        // Kept now, because the calls of the way back would overwrite errno.
        const int error = errno;
        // Only the files before i were replaced; a failed rename leaves its target as it was. If
        // the third rename fails, files 0 and 1 go back: by renaming the ".old" link over them, or
        // by removing those that did not exist before.
        for (std::size_t j = 0; j < i; ++j) {
            const std::string placed = dataDir + names[j];
            if (hadOld[j]) {
                ::rename((staging.Path() + names[j] + ".old").c_str(), placed.c_str());
            } else {
                ::unlink(placed.c_str());
            }
        }
        return Status::Error("Unable to write to " + target + ": " + ErrnoText(error) +
                             ". Nothing was changed.");
    }
    // Syncing the directory asks for the renames themselves to reach the disk. The new files are
    // in place already, so a failure here is not reported.
    const int dirFd = ::open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return Status::Ok();
}

Result<std::string> ReadRulesFile(const std::string& path) {
    // O_NONBLOCK: a FIFO given by mistake must not hang the program; O_NOFOLLOW: a link is
    // refused rather than followed to wherever it points.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        // With O_NOFOLLOW, open() reports ELOOP when the last part of the path is a symbolic link.
        if (error == ELOOP) {
            return Status::Error("Unable to read " + path +
                                 ": it is a symbolic link; name the file itself");
        }
        return Status::Error("Unable to read " + path + ": " + ErrnoText(error));
    }
    // None of the returns below closes fd itself; that is left to this object.
    const Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return Status::Error("Unable to read " + path + ": " + ErrnoText(errno));
    }
    // Asked of the open descriptor, not of the path, so the file tested is the one that is read,
    // even if the path is given to another file meanwhile.
    if (!S_ISREG(st.st_mode)) {
        return Status::Error("Unable to read " + path + ": it is not a regular file");
    }
    const std::string tooLarge = "Unable to read " + path + ": it is larger than " +
                                 std::to_string(kMaxRulesTextBytes / (1024 * 1024)) + " MiB";
    if (static_cast<std::uint64_t>(st.st_size) > kMaxRulesTextBytes) {
        return Status::Error(tooLarge);
    }
    try {
        // The extra byte lets the end of the file show without growing the buffer: for 100 bytes
        // the first read fills 100 of 101, and the second has room for one byte and gets 0. An
        // empty file still has a buffer to read into.
        std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
        std::size_t size = 0;
        for (;;) {
            if (size == text.size()) {
                if (text.size() > kMaxRulesTextBytes) {
                    return Status::Error(tooLarge);  // it grew while being read
                }
                // The cap is one byte above the limit, so that a file grown too large fills the
                // buffer completely and is caught by the test above, while a file of exactly the
                // limit still fits.
                text.resize(std::min(text.size() * 2, kMaxRulesTextBytes + 1));
            }
            const ssize_t got = ::read(fd, text.data() + size, text.size() - size);
            // A signal interrupted the read before any data came; nothing is lost by asking again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return Status::Error("Unable to read " + path + ": " + ErrnoText(errno));
            }
            if (got == 0) {
                break;
            }
            size += static_cast<std::size_t>(got);
        }
        if (size > kMaxRulesTextBytes) {
            return Status::Error(tooLarge);
        }
        text.resize(size);
        return text;
    } catch (const std::bad_alloc&) {
        return Status::Error("Out of memory while reading " + path);
    }
}

Status WriteRulesFile(const std::string& path, std::string_view text) {
    struct stat st {};
    // lstat looks at a link itself, not at what it points to. A path that does not exist yet makes
    // lstat fail and goes on to be created.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // Renaming over it would replace a link, a device or a FIFO by a file.
        return Status::Error("Unable to write to " + path + ": it is not a regular file");
    }
    // Mode 0600 leaves the file to its owner, since the text may hold database passwords.
    if (const int error = core::ReplaceFileContent(path, text, 0600); error != 0) {
        return Status::Error("Unable to write to " + path + ": " + ErrnoText(error));
    }
    return Status::Ok();
}

namespace {

// Index -1 keeps a number out of the error text, which then starts like "The filter rule: ". The
// password is included, unlike in RulesToText, where the caller chooses.
template <class R>
Result<nlohmann::json> OneRecordToJson(const R& record) {
    Result<Json> object = ToJson(RulesEntry<R>{-1, record}, true);
    if (!object) {
        return object.Error();
    }
    // The index travels beside the record in this form, and OneRecordFromJson would refuse the key
    // as unknown. The conversion to nlohmann::json below also gives up the key order, which
    // matters only in a text meant for people.
    object->erase(kIndexKey);
    return nlohmann::json(*object);
}

template <class R>
Status OneRecordFromJson(const nlohmann::json& object, int index, R& record) {
    if (!object.is_object()) {
        return Status::Error(Place(0, kRecordKind<R>, index) +
                             "the record must be an object, not " + TypeName(Json(object)));
    }
    // ObjectReader works on the ordered kind, so the object is copied into one; the copy has to
    // live as long as the reader does.
    const Json ordered(object);
    RulesEntry<R> entry;
    ObjectReader in(ordered, 0, kRecordKind<R>);
    // Has to come before Read, whose first step is ReadIndex: that call then does nothing, and
    // messages name the index given here.
    in.IndexGivenApart(index);
    Read(in, entry);
    in.RefuseUnknownKeys();
    if (in.Failed()) {
        return Status::Error(in.Error());
    }
    // Assigned only when everything was read, so the caller's record stays untouched on an error.
    // Only the object's own keys, types and ranges have been tested by then; CheckRules plays no
    // part here.
    record = entry.Record;
    return Status::Ok();
}

}  // namespace

// These overloads fix the record types for which the templates above are available to callers
// outside; a new record type needs its ToJson, Read and kRecordKind as well.
Result<nlohmann::json> RecordToJson(const core::TFilterRecord& record) {
    return OneRecordToJson(record);
}
Result<nlohmann::json> RecordToJson(const core::TMonitorRecord& record) {
    return OneRecordToJson(record);
}
Result<nlohmann::json> RecordToJson(const core::TLogFormatRecord& record) {
    return OneRecordToJson(record);
}
Result<nlohmann::json> RecordToJson(const core::TLogFieldRecord& record) {
    return OneRecordToJson(record);
}
// The index is used for the wording of errors only and is not checked against any limit here.
Status RecordFromJson(const nlohmann::json& object, int index, core::TFilterRecord& record) {
    return OneRecordFromJson(object, index, record);
}
Status RecordFromJson(const nlohmann::json& object, int index, core::TMonitorRecord& record) {
    return OneRecordFromJson(object, index, record);
}
Status RecordFromJson(const nlohmann::json& object, int index, core::TLogFormatRecord& record) {
    return OneRecordFromJson(object, index, record);
}
Status RecordFromJson(const nlohmann::json& object, int index, core::TLogFieldRecord& record) {
    return OneRecordFromJson(object, index, record);
}

}  // namespace corvane::runtime
