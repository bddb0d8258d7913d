// The file export of a monitor: each parsed line becomes one CR LF line of a log file in the
// monitor's LogFileDir, named after the day, month or hour of the moment the line is written
// (SplitLog 0 day, 1 month, any other value hour), built from the monitor's DestFormat.
//
// A batch goes out in large writes: consecutive lines for the same file are appended with one
// open, one write and one close. A write that fails part way tells how many whole lines got in;
// a torn last line is cut off again unless another program appended meanwhile.
//
// The files are named and appended to as the filter log files are (core/LogFiles.h): a missing
// destination directory is created, its last level only.
//
// The export has lanes (LaneOutput): the lines of a large file are made on two threads and
// written in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitoring/MonitorOutput.h"
#include "platform/Clock.h"

namespace corvane::monitoring {

class FileExport final : public MonitorOutput, public LaneOutput {
  public:
    static constexpr const char* kErrorPrefix = "Error writing to Log File [";
    // Lines for one file are written once this many bytes wait.
    static constexpr std::size_t kWriteBytes = 1 << 20;

    explicit FileExport(const platform::Clock& clock) : m_clock(clock) {}

    // Error texts are "Error writing to Log File [" + file name + ": " + reason + "]"; they are
    // not logged here. An empty LogFileDir is refused rather than taken for "/".
    ExportResult Export(const ExportTarget& target, const LineBatch& lines) override;
    LaneOutput* Lanes() override { return this; }

    // The destination line: DestFormat in which, for each field number n from 1 to the number of
    // values in turn, the first "%Fieldn%" of the text built so far is replaced by value n. Later
    // copies of a token, and tokens of fields the line lacks, stay as text.
    static void BuildLine(std::string_view destFormat, LineValues values, std::string& out);

    // The same line appended to out, through a plan made once per DestFormat where the plan is
    // sure to give what BuildLine gives: every "%" of the format belongs to a token, the tokens
    // come in rising field order with nothing between them that could complete another token,
    // and no value holds a "%" that could begin a token ("%Field", or an end such as "%Fi" that
    // the text after it could complete), so no search can find a token in text a value brought
    // in.
    // Any other line is built by BuildLine.
    class LineFormat {
      public:
        void Compile(std::string_view destFormat);
        const std::string& Source() const { return m_source; }
        // text: the line the values were cut from; without a "%" in it, no value has one.
        void Append(LineValues values, std::string_view text, std::string& out,
                    std::string& scratch) const;
        // The planned line and then end, written where grow(n) says n bytes, and kSlack more
        // that may be written over, may go; false
        // (nothing written) when the line needs BuildLine. line: the line the values were cut
        // from.
        template <class Grow>
        bool Write(LineValues values, std::string_view line, std::string_view end,
                   Grow&& grow) const;

      private:
        struct TextSpan {
            std::size_t offset = 0;  // in m_textData
            std::size_t size = 0;
        };
        void AddText(std::string_view text);

        std::string m_source;
        bool m_planned = false;
        std::string m_textData;             // the literal texts, then kSlack spare bytes
        std::vector<TextSpan> m_texts;      // literal text before each token, then the tail
        std::vector<std::size_t> m_fields;  // the field number of each token
        std::size_t m_textBytes = 0;        // of all texts
    };

    // Bytes that grow without being cleared first: every byte is written once, by its line.
    class Buffer {
      public:
        // Room for n more bytes at the end, and kSlack beyond them that may be written over
        // until the next Extend; the n bytes count as written.
        char* Extend(std::size_t n);
        std::string_view View() const { return {m_data.get(), m_size}; }
        std::size_t Size() const { return m_size; }
        void Clear() { m_size = 0; }
        // Gives back storage that one huge line made grow.
        void Trim(std::size_t keep);

      private:
        std::unique_ptr<char[]> m_data;
        std::size_t m_size = 0;
        std::size_t m_capacity = 0;
    };

    // Destination lines made ahead of their writing: the lanes of a large file make theirs
    // side by side and write them in turn. Which file a line goes to is decided as it is
    // written, so lines stay in the order of their files whichever lane made them first.
    class Prepared final : public PreparedLines {
      public:
        // Forgets the lines; storage grown for huge lines is given back.
        void Clear() override;
        std::size_t Lines() const { return m_ends.size(); }

      private:
        friend class FileExport;
        Buffer m_data;                    // the lines, CR LF included
        std::vector<std::size_t> m_ends;  // where each line ends in m_data
        std::string m_error;              // why a later batch could not be prepared
    };

    std::unique_ptr<LaneOutput> NewLane() const override;
    std::unique_ptr<PreparedLines> NewPrepared() const override;
    // Appends the batch's destination lines to prepared (a Prepared); a batch that cannot be
    // prepared (no LogFileDir) leaves its error instead.
    void Prepare(const ExportTarget& target, const LineBatch& lines,
                 PreparedLines& prepared) override;
    // Writes what was prepared, each line to the file of the moment it is written, a megabyte
    // at a time.
    ExportResult Commit(const ExportTarget& target, const PreparedLines& prepared) override;

  private:
    // Bytes beyond a line that its short pieces may be copied over (sixteen at a time).
    static constexpr std::size_t kSlack = 16;

    const platform::Clock& m_clock;
    Prepared m_prepared;  // Export's
    std::string m_line;   // reused for lines built without the plan
    LineFormat m_format;
};

}  // namespace corvane::monitoring
