/*
 * Runs the editing of log formats and their fields without any widgets, and cuts a sample line
 * from a log file to show what each field would receive. A click on a row copies a stored record
 * into the edit members; the Apply methods check those members, write them back through the
 * configuration and refill the lists. The path, the comment characters and the format number feed
 * the preview: a change of path or comment characters picks a new sample, and a new sample is cut
 * again with the current format. A selection of -1 means that the next Apply adds a record.
 */
#include "ui/LogFormatsForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <limits>

#include "core/Records.h"
#include "core/Text.h"
#include "monitoring/ByteScan.h"
#include "monitoring/LogLineParser.h"
#include "platform/FileIo.h"
#include "runtime/RecordValidation.h"
#include "windows/DisplayText.h"

namespace corvane::ui {

namespace {

using runtime::RecordListKind;

constexpr const char* kExtractFormatFailed = "Unable to extract Format data";
constexpr const char* kExtractFieldFailed = "Unable to extract Field data";
constexpr const char* kUpdateFailed = "Error updating record.";
constexpr const char* kDeleteFailed = "Error deleting record.";

// The text as a whole number, or none.
std::optional<std::int32_t> WholeNumber(std::string_view text) {
    // The whole text must be the number: "12" gives 12 and "-3" gives -3, while "12a", " 12", "+5"
    // and the out-of-range "2147483648" give none. Callers choose their own fallback, so none
    // stays distinct from 0.
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// Keeps one byte, not one character, because the record stores a single byte: of a two-byte UTF-8
// letter the lead byte remains.
std::string FirstByte(std::string_view text) {
    return text.empty() ? std::string() : std::string(1, text.front());
}

// Byte 0 stands for "no character" in a record and becomes empty text; ApplyField turns empty text
// back into 0.
std::string ByteText(std::uint8_t byte) {
    return byte == 0 ? std::string() : std::string(1, static_cast<char>(byte));
}

std::string Trimmed(std::string_view text) {
    return std::string(core::TrimControl(text));
}

std::string NotRegularText(const std::string& path) {
    return path + " is not a regular file: a sample line is read from a log file only";
}

}  // namespace

// Reads at most maxBytes, then walks the lines until one is not a comment. Line and Message are
// independent: a cut or unprintable line comes back together with a warning, a failure has a
// message alone, and a good line leaves the message empty.
SamplePick PickSampleLine(const std::string& path, std::string_view commentChars,
                          std::size_t maxBytes) {
    SamplePick pick;
    // Looked at before the open: opening a device or a FIFO may wait, or do something.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        pick.Message = "Unable to open " + path + ": " + platform::ErrnoText(errno);
        return pick;
    }
    if (!S_ISREG(info.st_mode)) {
        pick.Message = NotRegularText(path);
        return pick;
    }
    // Non-blocking and checked again: the name may have been given to a FIFO in between.
    const platform::Descriptor file(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        pick.Message = "Unable to open " + path + ": " + platform::ErrnoText(errno);
        return pick;
    }
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        pick.Message = NotRegularText(path);
        return pick;
    }

    std::string data(maxBytes, '\0');
    std::size_t got = 0;
    bool atEnd = false;
    // With maxBytes 4, a 4-byte file fills the buffer, then the probe read returns 0 and atEnd
    // becomes true. A 5-byte file gives the probe one byte, so the loop breaks with atEnd false.
    // The probed byte never enters data.
    while (!atEnd) {
        char probe = 0;
        // One byte past the limit tells a file that ends there from one that goes on.
        char* into = got < maxBytes ? data.data() + got : &probe;
        const std::size_t room = got < maxBytes ? maxBytes - got : 1;
        const ssize_t n = ::read(file.Get(), into, room);
        if (n < 0) {
            // A read interrupted by a signal has transferred nothing, so it is simply tried again.
            if (errno == EINTR) {
                continue;
            }
            pick.Message = "Unable to read " + path + ": " + platform::ErrnoText(errno);
            return pick;
        }
        if (n == 0) {
            atEnd = true;
        } else if (got >= maxBytes) {
            break;
        } else {
            got += static_cast<std::size_t>(n);
        }
    }
    // The buffer was created at full size; without this cut its unused zero bytes would count as
    // part of the last line.
    data.resize(got);
    // A byte 26 ends the reading, as the monitors read the file.
    if (const std::size_t mark = data.find('\x1a'); mark != std::string::npos) {
        data.resize(mark);
        // The text ends at the mark, so a last line without LF before it is whole, even if the
        // read had stopped at the limit.
        atEnd = true;
    }

    const monitoring::CommentRule comments(commentChars);
    const std::string limitText = "the first " + std::to_string(maxBytes) + " bytes of " + path;
    std::size_t start = 0;
    while (start < data.size()) {
        const std::size_t lf = data.find('\n', start);
        // A last line without LF is still a full line when the end was reached; only together with
        // atEnd false does it mean a line cut by the limit.
        const bool complete = lf != std::string::npos;
        std::string line = data.substr(start, (complete ? lf : data.size()) - start);
        // CR bytes belong to no line, wherever they stand.
        std::erase(line, '\r');
        if (!complete && !atEnd) {
            // The start of a cut line is enough to know it as a comment. Nothing after it was
            // read, so the search ends with the "No line" message below.
            if (comments.IsComment(line)) {
                break;
            }
            pick.Message = "Only " + limitText + " are read: the sample line is cut there";
            pick.Line = std::move(line);
            return pick;
        }
        // An unprintable line is still returned as the sample, with the warning, rather than
        // passed over for a later line.
        if (!comments.IsComment(line)) {
            if (!monitoring::IsPrintableLine(line)) {
                pick.Message =
                    "The sample line holds bytes outside 32 to 126: a monitor skips "
                    "such a line";
            }
            pick.Line = std::move(line);
            return pick;
        }
        start = complete ? lf + 1 : data.size();
    }
    pick.Message = atEnd ? path + " holds no line that is not a comment"
                         : "No line that is not a comment in " + limitText;
    return pick;
}

LogFormatsForm::LogFormatsForm(runtime::RecordsConfiguration& configuration,
                               runtime::LogLinePreview& preview,
                               platform::UserInteraction& interaction)
    : m_configuration(configuration), m_preview(preview), m_interaction(interaction) {}

// The list is filled last, so an error in loading it is not replaced by a status text from the
// clearing, which may pick a sample again.
void LogFormatsForm::Create() {
    ClearFormatArea();
    ClearFieldArea();
    FillFormatList();
}

void LogFormatsForm::PrepareToShow() {
    m_closeRefused = false;
    // Copied first because FillFormatList empties the field list and with it m_fieldListFormat;
    // the fields shown before could not be restored otherwise.
    const std::optional<std::int32_t> shown = m_fieldListFormat;
    FillFormatList();
    if (shown) {
        FillFieldList(*shown);
    }
}

// --- Lists ---

void LogFormatsForm::FillFormatList() {
    m_formatRows.clear();
    EmptyFieldList();
    // Counted before the load, so a failed load, which leaves the list empty, is a new version
    // too.
    ++m_formatRowsVersion;
    auto formats = m_configuration.LogFormats();
    if (!formats) {
        ShowStatus(formats.Message());
        return;
    }
    for (const auto& [index, record] : *formats) {
        m_formatRows.push_back({index, record.FormatNumber.Get(), record.FormatName.Get()});
    }
}

// The rows and the format they belong to go together: a remembered format without its rows would
// make PrepareToShow and DeleteField bring them back.
void LogFormatsForm::EmptyFieldList() {
    m_fieldRows.clear();
    m_fieldListFormat.reset();
    ++m_fieldRowsVersion;
}

void LogFormatsForm::FillFieldList(std::int32_t formatNumber) {
    EmptyFieldList();
    // Set before the load, so the list still belongs to this format when the load fails or the
    // format has no fields.
    m_fieldListFormat = formatNumber;
    auto fields = m_configuration.LogFields();
    if (!fields) {
        ShowStatus(fields.Message());
        return;
    }
    for (const auto& [index, record] : *fields) {
        // The fields of all formats share one list in the configuration. The index kept in the row
        // is the one in that list, not the place among the rows shown here.
        if (record.FormatNumber.Get() != formatNumber) {
            continue;
        }
        LogFieldRow row{index, formatNumber, record.FieldOrder.Get(), {}, {}};
        const std::uint8_t type = record.FieldType;
        // A type number without a name is shown as the number, which keeps a damaged record
        // visible.
        row.Type = type < core::kFieldTypeNames.size() ? std::string(core::kFieldTypeNames[type])
                                                       : std::to_string(type);
        if (type == core::FieldFixedSize) {
            row.Details = std::to_string(record.FieldSize.Get());
        } else if (type == core::FieldFindCharacter) {
            row.Details = "\"" + ByteText(record.Character) + "\"";
        }
        m_fieldRows.push_back(std::move(row));
    }
}

// FieldOrder is the position in the cut values, counted from 0. With the values "10:02" and "web",
// order 1 shows "web"; order 2 or a negative order shows nothing.
std::string LogFormatsForm::SampleOf(const LogFieldRow& row) const {
    if (row.FieldOrder < 0 || static_cast<std::size_t>(row.FieldOrder) >= m_previewValues.size()) {
        return {};
    }
    return windows::DisplayText(m_previewValues[static_cast<std::size_t>(row.FieldOrder)]);
}

// One above the highest number in use, so gaps are not filled: 0, 1 and 4 give 5. An empty or
// unreadable list gives 0, and the largest 32-bit number is returned as it is, since adding 1
// would overflow.
int LogFormatsForm::NextFormatNumber() const {
    auto formats = m_configuration.LogFormats();
    if (!formats || formats->empty()) {
        return 0;
    }
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    for (const auto& entry : *formats) {
        highest = std::max(highest, entry.Record.FormatNumber.Get());
    }
    return highest == std::numeric_limits<std::int32_t>::max() ? highest : highest + 1;
}

// --- Edit areas ---

void LogFormatsForm::ClearFormatArea() {
    m_selectedFormat = -1;
    // Emptied before the comment characters change: that change may pick a new sample, and
    // PreviewParse then finds no number and leaves the values alone.
    m_formatNumber.clear();
    m_formatName.clear();
    m_formatDescription.clear();
    // The comment characters of the sample picking go with the edit.
    SetFormatComment("");
}

void LogFormatsForm::ClearFieldArea() {
    m_selectedField = -1;
    m_ord.clear();
    m_fieldType = core::FieldFixedSize;
    m_character.clear();
    m_groupChar.clear();
    m_fieldSize.clear();
}

void LogFormatsForm::SetFormatName(std::string_view text) {
    m_formatName = core::CutUtf8(text, kNameLength);
}

void LogFormatsForm::SetFormatDescription(std::string_view text) {
    m_formatDescription = core::CutUtf8(text, kDescriptionLength);
}

void LogFormatsForm::SetFormatComment(std::string_view text) {
    const std::string_view cut = core::CutUtf8(text, kCommentEditLength);
    // The cut text is compared, so typing beyond the limit does not read the file again. A real
    // change must, because the comment characters decide which line is the sample.
    if (cut == m_formatComment) {
        return;
    }
    m_formatComment = std::string(cut);
    PickSample();
}

LogFieldPanels LogFormatsForm::Panels() const {
    switch (m_fieldType) {
        case core::FieldFindCharacter:
            return {false, true, true};
        case core::FieldRestOfLine:
            return {false, true, false};
        case core::FieldFixedSize:
            return {true, false, false};
        // A type without a case above, such as kNoType, turns all three flags off.
        default:
            return {false, false, false};
    }
}

void LogFormatsForm::ChooseFieldType(int type) {
    // Types also arrive from stored records, so a number outside the name table becomes kNoType
    // instead of an index past its end.
    m_fieldType =
        type >= 0 && type < static_cast<int>(core::kFieldTypeNames.size()) ? type : kNoType;
}

// False leaves the old size in place. Empty text passes, as the box must be clearable. The length
// is not limited here: "99999999999" is accepted, and ApplyField then reads it as 0 because it
// does not fit 32 bits.
bool LogFormatsForm::SetFieldSize(std::string_view text) {
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    m_fieldSize = std::string(text);
    return true;
}

void LogFormatsForm::SetCharacter(std::string_view text) {
    m_character = FirstByte(text);
    UpdateOrd();
}

void LogFormatsForm::SetGroupChar(std::string_view text) {
    m_groupChar = FirstByte(text);
    UpdateOrd();
}

void LogFormatsForm::UpdateOrd() {
    if (!m_character.empty()) {
        // The cast keeps bytes above 127 positive where char is signed: byte 0xE9 gives 233, not
        // -23.
        m_ord = std::to_string(static_cast<unsigned char>(m_character.front()));
    }
}

// --- Preview ---

void LogFormatsForm::SetLogFile(std::string_view path) {
    if (path == m_logFile) {
        return;
    }
    m_logFile = std::string(path);
    PickSample();
}

std::string LogFormatsForm::SampleDisplay() const {
    // Only the copy for the screen is converted; m_sample keeps the bytes of the file, and those
    // are what PreviewParse cuts.
    return windows::DisplayText(m_sample);
}

void LogFormatsForm::PickSample() {
    const std::string path = Trimmed(m_logFile);
    // A blank path reads nothing and leaves the sample and the status as they were.
    if (path.empty()) {
        return;
    }
    SamplePick pick = PickSampleLine(path, m_formatComment, kSampleReadBytes);
    ShowStatus(std::move(pick.Message));
    // Without a line the previous sample stays, and the status just shown tells why no new one was
    // taken.
    if (pick.Line) {
        SetSample(std::move(*pick.Line));
    }
}

void LogFormatsForm::SetSample(std::string sample) {
    // An equal sample is not cut again, so a caller that changed the format or its fields must
    // call PreviewParse itself.
    if (sample == m_sample) {
        return;
    }
    m_sample = std::move(sample);
    PreviewParse();
}

void LogFormatsForm::PreviewParse() {
    const std::optional<std::int32_t> number = WholeNumber(m_formatNumber);
    // No number in the edit area means no chosen format to cut with; the last values are then
    // kept.
    if (!number || *number < 0) {
        return;
    }
    const std::string sample = Trimmed(m_sample);
    if (sample.empty()) {
        return;
    }
    // A failure is in the error log already; the values stay as they were.
    auto values = m_preview.CutLine(*number, sample);
    if (values) {
        m_previewValues = std::move(*values);
    }
}

// --- Clicks ---

void LogFormatsForm::ClickFormatRow(int position) {
    auto record = m_configuration.LogFormat(position);
    if (!record) {
        ShowStatus(kExtractFormatFailed);
        return;
    }
    m_selectedFormat = position;
    // Set before the comment characters, since SetFormatComment may pick a sample and cut it at
    // once, which must use the format just clicked.
    m_formatNumber = std::to_string(record->FormatNumber.Get());
    m_formatName = record->FormatName.Get();
    m_formatDescription = record->Description.Get();
    SetFormatComment(record->CommentChars.View());
    ClearFieldArea();
    FillFieldList(record->FormatNumber.Get());
    // Needed even after SetFormatComment: with the same comment characters or the same sample
    // line, nothing there cuts the line for the new format.
    PreviewParse();
}

void LogFormatsForm::ClickFieldRow(int position) {
    auto record = m_configuration.LogField(position);
    if (!record) {
        ShowStatus(kExtractFieldFailed);
        return;
    }
    // position goes to the configuration unchanged, so it is an index in the list of all fields,
    // and ApplyField and DeleteField use it in the same way.
    m_selectedField = position;
    ChooseFieldType(record->FieldType);
    m_fieldSize = std::to_string(record->FieldSize.Get());
    m_character = ByteText(record->Character);
    m_groupChar = ByteText(record->GroupChar);
    UpdateOrd();
}

// --- Format buttons ---

void LogFormatsForm::ApplyFormat() {
    // A new format has no number yet, so it is checked with -1 and gets its real number only after
    // the check.
    std::int32_t number = WholeNumber(m_formatNumber).value_or(-1);
    auto formats = m_configuration.LogFormats();
    if (!formats) {
        ShowStatus(kUpdateFailed);
        return;
    }
    core::TLogFormatRecord candidate = core::TLogFormatRecord::New();
    candidate.FormatNumber = number;
    // Trimmed for the check alone; the record below stores the name with its spaces as typed.
    candidate.FormatName.Set(core::CutUtf8(Trimmed(m_formatName), kNameLength));
    candidate.Description.Set(core::CutUtf8(m_formatDescription, kDescriptionLength));
    if (const char* problem = runtime::LogFormatProblem(candidate, *formats)) {
        ShowStatus(problem);
        return;
    }

    core::TLogFormatRecord record = core::TLogFormatRecord::New();
    const bool isNew = m_selectedFormat == -1;
    if (!isNew) {
        auto stored = m_configuration.LogFormat(m_selectedFormat);
        if (!stored) {
            ShowStatus(kUpdateFailed);
            return;
        }
        // Starting from the stored record keeps whatever parts of it this method does not set.
        record = *stored;
    } else {
        number = NextFormatNumber();
    }
    record.FormatNumber = number;
    record.FormatName.Set(core::CutUtf8(m_formatName, kNameLength));
    record.Description.Set(core::CutUtf8(m_formatDescription, kDescriptionLength));
    record.CommentChars.Set(core::CutUtf8(m_formatComment, kCommentLength));
    // A new record is added whole, so that no monitor sees it half filled.
    if (isNew) {
        if (auto added = m_configuration.Add(record); !added) {
            ShowStatus("Error allocating memory for new Log Format");
            return;
        }
    } else if (!m_configuration.Set(m_selectedFormat, record)) {
        ShowStatus(kUpdateFailed);
        return;
    }
    // Cleared before the refill, so that an error in loading the list remains on display.
    ShowStatus("");
    FillFormatList();
    ClearFormatArea();
}

void LogFormatsForm::ClearFormat() {
    // This drops the selection to -1, so the next ApplyFormat adds a format. The field list is
    // emptied as well, since its format is no longer the one being edited.
    ClearFormatArea();
    EmptyFieldList();
}

void LogFormatsForm::DeleteFormat() {
    // Looked up before the question, so the user is not asked about a record that is no longer
    // there.
    if (m_selectedFormat < 0 || !m_configuration.LogFormat(m_selectedFormat)) {
        return;
    }
    if (!m_interaction.ConfirmYesNo("Are you Sure you wish to delete this Log Format?")) {
        return;
    }
    if (!m_configuration.Delete(RecordListKind::LogFormats, m_selectedFormat)) {
        ShowStatus(kDeleteFailed);
        return;
    }
    ShowStatus("");
    FillFormatList();
    ClearFormatArea();
    ClearFieldArea();
}

// --- Field buttons ---

void LogFormatsForm::ApplyField() {
    const std::int32_t number = WholeNumber(m_formatNumber).value_or(-1);
    core::TLogFieldRecord candidate = core::TLogFieldRecord::New();
    candidate.FormatNumber = number;
    candidate.FieldType = static_cast<std::uint8_t>(m_fieldType);
    // An empty size box is no size; any other text counts as the number it holds, or 0.
    candidate.FieldSize = Trimmed(m_fieldSize).empty() ? -1 : WholeNumber(m_fieldSize).value_or(0);
    candidate.Character = m_character.empty() ? 0 : static_cast<std::uint8_t>(m_character.front());
    if (m_fieldType < 0 || m_fieldType > 255) {
        // A type outside a byte would wrap in the cast above, -1 becoming 255. The first number
        // after the named types replaces it, so the check sees a type that has no name.
        candidate.FieldType = static_cast<std::uint8_t>(core::kFieldTypeNames.size());
    }
    if (const char* problem = runtime::LogFieldProblem(candidate)) {
        ShowStatus(problem);
        return;
    }

    core::TLogFieldRecord record = core::TLogFieldRecord::New();
    const bool isNew = m_selectedField == -1;
    if (isNew) {
        // The place after the rows there are now; deleting a field leaves its gap.
        record.FieldOrder = static_cast<std::int32_t>(m_fieldRows.size());
    } else {
        auto stored = m_configuration.LogField(m_selectedField);
        if (!stored) {
            ShowStatus(kUpdateFailed);
            return;
        }
        record = *stored;
    }
    record.FormatNumber = number;
    record.FieldType = static_cast<std::uint8_t>(m_fieldType);
    // An empty size box, which the check saw as -1, is stored as 0, for instance for a field that
    // ends at a character.
    record.FieldSize = WholeNumber(m_fieldSize).value_or(0);
    record.Character = m_character.empty() ? 0 : static_cast<std::uint8_t>(m_character.front());
    record.GroupChar = m_groupChar.empty() ? 0 : static_cast<std::uint8_t>(m_groupChar.front());
    if (isNew) {
        if (auto added = m_configuration.Add(record); !added) {
            ShowStatus("Error allocating memory for new Log Field");
            return;
        }
    } else if (!m_configuration.Set(m_selectedField, record)) {
        ShowStatus(kUpdateFailed);
        return;
    }
    ShowStatus("");
    FillFieldList(number);
    ClearFieldArea();
    // The fields of the format have changed, so the same sample line may now be cut differently.
    PreviewParse();
}

void LogFormatsForm::ClearField() {
    ClearFieldArea();
}

void LogFormatsForm::DeleteField() {
    if (m_selectedField < 0 || !m_configuration.LogField(m_selectedField)) {
        return;
    }
    if (!m_interaction.ConfirmYesNo("Are you Sure you wish to delete this Field?")) {
        return;
    }
    if (!m_configuration.Delete(RecordListKind::LogFields, m_selectedField)) {
        ShowStatus(kDeleteFailed);
        return;
    }
    ShowStatus("");
    if (m_fieldListFormat) {
        // The number is passed by value, which matters: FillFieldList first resets
        // m_fieldListFormat, and a reference into it would not survive that.
        FillFieldList(*m_fieldListFormat);
    }
    ClearFieldArea();
    // The values move with the fields that remain.
    PreviewParse();
}

// --- Preview and close ---

void LogFormatsForm::Browse() {
    const std::string initial = Trimmed(m_logFile);
    const std::optional<std::string> chosen =
        m_interaction.OpenFileDialog(kBrowseTitle, kBrowseFilter, initial);
    // A cancelled dialog returns no path and leaves the file and the sample alone.
    if (chosen) {
        SetLogFile(*chosen);
    }
}

// True lets the dialog close. With a save that keeps failing, the first press shows the error and
// returns false, and the second returns true without saving. PrepareToShow clears the flag, so a
// refusal does not carry over to the next showing.
bool LogFormatsForm::Close() {
    const auto saved = m_configuration.Save(RecordListKind::LogFormats);
    if (saved) {
        m_closeRefused = false;
        return true;
    }
    if (m_closeRefused) {
        // Asked twice: the user knows, and the dialog must not hold the program.
        m_closeRefused = false;
        return true;
    }
    m_closeRefused = true;
    ShowStatus("The log formats were not saved: " + saved.Message() +
               " (press Close again to close without saving)");
    return false;
}

}  // namespace corvane::ui
