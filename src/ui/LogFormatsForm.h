// The log formats editor without its widgets: the two lists (formats, and the fields of the
// format loaded), the two edit areas, their validation and status texts, and the preview that
// cuts a sample line of a log file with the format being edited. Every change goes to the live
// lists at once through the records configuration; the record files are written on "&Close".
//
// Threads: main thread only. The monitor threads read the lists while this changes them; the
// configuration keeps the two apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UserInteraction.h"
#include "runtime/LogLinePreview.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::ui {

// A row of the formats list.
struct LogFormatRow {
    int Position;  // the format's index in the configuration's list
    std::int32_t FormatNumber;
    std::string Name;
};

// A row of the fields list.
struct LogFieldRow {
    int Position;  // the field's index in the configuration's list
    std::int32_t FormatNumber;
    std::int32_t FieldOrder;
    std::string Type;     // the type's name; a type the editor does not know shows its number
    std::string Details;  // the size, the separator in double quotes, or nothing
};

// What the field edit area shows for the chosen type.
struct LogFieldPanels {
    bool Size = true;        // pnlDefSize
    bool Character = false;  // pnlDefChar
    // Within pnlDefChar: the separator's label, edit and lblOrd ("Rest of Line" has only the
    // grouping character).
    bool Separator = false;
};

// The first line of a sample file that is not a comment.
struct SamplePick {
    std::optional<std::string> Line;  // none: the sample stays as it was
    std::string Message;              // for the status bar; empty when all went as expected
};

// Reads at most maxBytes of the file at path, without waiting on a FIFO or a device (anything
// but a regular file is refused), and picks its first line (line ends as the monitors read
// them) whose first character is not one of the comment characters. A line that the limit cuts
// is taken as far as it was read, and the message says so.
SamplePick PickSampleLine(const std::string& path, std::string_view commentChars,
                          std::size_t maxBytes);

class LogFormatsForm {
  public:
    static constexpr std::size_t kNameLength = 30;
    static constexpr std::size_t kDescriptionLength = 250;
    static constexpr std::size_t kCommentEditLength = 250;
    static constexpr std::size_t kCommentLength = 30;  // what the record keeps
    // How much of a sample file the preview reads: a log file of gigabytes, or one without a
    // line end, must not stall the dialog.
    static constexpr std::size_t kSampleReadBytes = 64 * 1024;
    static constexpr const char* kCaption = "Log Formats Configuration";
    static constexpr const char* kBrowseTitle = "Open";
    static constexpr const char* kBrowseFilter = "Log Files|*.log|Text Files|*.txt|All Files|*.*";
    static constexpr int kNoType = -1;

    // All three outlive the form.
    LogFormatsForm(runtime::RecordsConfiguration& configuration, runtime::LogLinePreview& preview,
                   platform::UserInteraction& interaction);

    // On creation: the format edit area cleared, the formats list filled.
    void Create();
    // Before each showing: the lists are read again (the selections and edits stay).
    void PrepareToShow();

    // --- Lists ---

    const std::vector<LogFormatRow>& FormatRows() const { return m_formatRows; }
    const std::vector<LogFieldRow>& FieldRows() const { return m_fieldRows; }
    // Counts the fillings of each list, so that a view rebuilds its rows only when they change.
    std::uint64_t FormatRowsVersion() const { return m_formatRowsVersion; }
    std::uint64_t FieldRowsVersion() const { return m_fieldRowsVersion; }
    // The "Sample" column of a field row: its value of the last preview, shown with unprintable
    // bytes made visible; empty when the preview gave it none.
    std::string SampleOf(const LogFieldRow& row) const;
    const std::vector<std::string>& PreviewValues() const { return m_previewValues; }
    int SelectedFormat() const { return m_selectedFormat; }
    int SelectedField() const { return m_selectedField; }

    // --- Format edit area ---

    const std::string& FormatNumberText() const { return m_formatNumber; }
    const std::string& FormatName() const { return m_formatName; }
    const std::string& FormatDescription() const { return m_formatDescription; }
    const std::string& FormatComment() const { return m_formatComment; }
    void SetFormatName(std::string_view text);
    void SetFormatDescription(std::string_view text);
    // Picks the sample line again with the new comment characters.
    void SetFormatComment(std::string_view text);

    // --- Field edit area ---

    // 0 "Fixed Size", 1 "Find Character", 2 "Rest of Line", or kNoType.
    int FieldType() const { return m_fieldType; }
    LogFieldPanels Panels() const;
    const std::string& FieldSize() const { return m_fieldSize; }
    // The separator and the grouping character, one byte each (empty for none).
    const std::string& Character() const { return m_character; }
    const std::string& GroupChar() const { return m_groupChar; }
    // lblOrd: the separator's code, 0 to 255.
    const std::string& OrdText() const { return m_ord; }
    void ChooseFieldType(int type);
    // Only the digits 0 to 9 are typed into the size; every other key, Backspace too, is
    // discarded (Delete still removes).
    static bool SizeAcceptsKey(char32_t typed) { return typed >= U'0' && typed <= U'9'; }
    // The size as it now stands; a text with anything but digits is refused (false).
    bool SetFieldSize(std::string_view text);
    // At most one byte each; a longer text keeps its first byte.
    void SetCharacter(std::string_view text);
    void SetGroupChar(std::string_view text);

    // --- Preview ---

    const std::string& LogFile() const { return m_logFile; }
    // Picks the sample line from the file now named.
    void SetLogFile(std::string_view path);
    // The raw sample line, and as the edit shows it (unprintable bytes visible).
    const std::string& Sample() const { return m_sample; }
    std::string SampleDisplay() const;

    // --- Buttons and clicks ---

    void ClickFormatRow(int position);
    void ClickFieldRow(int position);
    void ApplyFormat();
    void ClearFormat();
    void DeleteFormat();
    void ApplyField();
    void ClearField();
    void DeleteField();
    void Browse();
    // "&Close": writes FORMATS.DAT and FIELDS.DAT; true when the dialog may close. A failed
    // write keeps it open with the reason on the status bar; a second "&Close" after a failure
    // closes it whatever the write does (the edits stay in force in the running program).
    bool Close();

    // --- Status bar ---

    const std::string& StatusText() const { return m_status; }

    // One more than the highest format number in the list; 0 when there is none.
    int NextFormatNumber() const;

  private:
    void ClearFormatArea();
    void ClearFieldArea();
    void FillFormatList();
    void FillFieldList(std::int32_t formatNumber);
    void EmptyFieldList();
    void PickSample();
    void SetSample(std::string sample);
    void PreviewParse();
    void UpdateOrd();
    void ShowStatus(std::string text) { m_status = std::move(text); }

    runtime::RecordsConfiguration& m_configuration;
    runtime::LogLinePreview& m_preview;
    platform::UserInteraction& m_interaction;

    std::vector<LogFormatRow> m_formatRows;
    std::vector<LogFieldRow> m_fieldRows;
    std::optional<std::int32_t> m_fieldListFormat;  // whose fields the field list shows
    std::uint64_t m_formatRowsVersion = 0;
    std::uint64_t m_fieldRowsVersion = 0;
    int m_selectedFormat = -1;
    int m_selectedField = -1;

    std::string m_formatNumber;
    std::string m_formatName;
    std::string m_formatDescription;
    std::string m_formatComment;

    int m_fieldType = 0;
    std::string m_fieldSize;
    std::string m_character;
    std::string m_groupChar;
    std::string m_ord;

    std::string m_logFile;
    std::string m_sample;
    std::vector<std::string> m_previewValues;

    bool m_closeRefused = false;
    std::string m_status;
};

}  // namespace corvane::ui
