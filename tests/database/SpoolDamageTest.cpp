// Spool files damaged on disk: real spools made by the code in a temp dir, then bytes written
// into them the way a bad disk, a crash or a stray editor would.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "database/Spool.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace corvane::database {
namespace {

using corvane::test::Numbered;

// Runs a real spool over a temp dir, stops it, changes bytes in its file and checks what a fresh
// spool makes of the result. MakeFile writes the file and destroys its spool, the test edits a
// copy in memory and writes it back, and another Make reads it. RecordOf finds where to strike and
// PutU32 changes the bytes in place. Spools from Make report into the shared notices, so a test
// that loops over cases has to clear them, along with the file, before each case. Drain empties a
// spool, after which its file is expected to be gone.
class SpoolDamageTest : public ::testing::Test {
  protected:
    // The limit is 1 MiB unless a test wants the spool to fill up. The callback holds this
    // fixture, so a spool must not outlive it; the tests keep theirs as locals.
    std::unique_ptr<Spool> Make(std::uint64_t limit = 1 << 20) {
        return std::make_unique<Spool>(dir.Dir(), key, limit, clock, [this](std::string_view text) {
            notices.emplace_back(text);
        });
    }
    // The sizes are predictable: row 2 has values of 4, 13 and 5 bytes, so with a four-byte length
    // before each value and one before the record it takes 38 bytes in the file.
    static SpoolRow Row(int i) {
        return {Numbered("row", i), Numbered("text of row ", i), "host1"};
    }
    static std::vector<SpoolRow> Rows(int first, int count) {
        std::vector<SpoolRow> rows;
        for (int i = first; i < first + count; ++i) {
            rows.push_back(Row(i));
        }
        return rows;
    }
    // A spool file as the code leaves it at a program stop, holding rows 0..count-1.
    void MakeFile(int count) {
        auto spool = Make();
        std::string error;
        ASSERT_EQ(spool->Append(Rows(0, count), error), static_cast<std::size_t>(count)) << error;
    }
    std::string Path() const { return dir.Dir() + key.FileName(); }
    std::string Bytes() const { return corvane::test::ReadFile(Path()); }
    // Where row i's record (its four-byte length) starts in the file.
    static std::size_t RecordOf(const std::string& file, int i) {
        const std::string name = Numbered("row", i);
        // Searches for the first value's length and text together. The explicit size keeps the
        // three zero bytes, at which a plain literal would end. A length of 4 fits the names row0
        // to row9 only.
        const std::size_t at = file.find(std::string("\x04\0\0\0", 4) + name);
        EXPECT_NE(at, std::string::npos) << name;
        return at - 4;
    }
    static void PutU32(std::string& file, std::size_t at, std::uint32_t v) {
        // Lowest byte first, so 1000 becomes E8 03 00 00; the file keeps its size.
        for (int b = 0; b < 4; ++b) {
            file[at + static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
        }
    }
    static std::uint32_t GetU32(const std::string& file, std::size_t at) {
        std::uint32_t v = 0;
        // Goes from the highest byte down. Without the cast a byte above 7F could be sign-extended
        // and set all the higher bits of v.
        for (int b = 3; b >= 0; --b) {
            v = (v << 8) | static_cast<unsigned char>(file[at + static_cast<std::size_t>(b)]);
        }
        return v;
    }
    // Reads and consumes everything, a few rows at a time, as the drain does.
    std::vector<SpoolRow> Drain(Spool& spool) {
        std::vector<SpoolRow> all;
        // The cap of 100 rounds ends the loop even if Depth never reaches zero.
        for (int round = 0; round < 100 && spool.Depth() > 0; ++round) {
            std::vector<SpoolRow> rows;
            std::string error;
            if (!spool.Peek(2, rows, error)) {
                ADD_FAILURE() << error;
                break;
            }
            all.insert(all.end(), rows.begin(), rows.end());
            if (!spool.Consume(rows.size(), error)) {
                ADD_FAILURE() << error;
            }
        }
        return all;
    }
    std::vector<std::string> AsideFiles() const {
        std::vector<std::string> names;
        for (const std::string& name : corvane::test::ListDir(dir.Path())) {
            if (name.starts_with(key.FileName() + ".damaged-")) {
                names.push_back(name);
            }
        }
        return names;
    }
    std::string AllNotices() const {
        std::string all;
        for (const std::string& text : notices) {
            all += text + "\n";
        }
        return all;
    }

    corvane::test::TempDir dir;
    // The time is fixed, so a test can write out the full name of a file set aside, which ends in
    // 20240131-140509.
    platform::ManualClock clock{{2024, 1, 31, 14, 5, 9, 0}};
    SpoolKey key{3, "CrvSqlite", "corvane"};
    std::vector<std::string> notices;
};

// Damage to one record costs that record only; the rows before and after it are read, the
// record is counted, and the report names the file.
TEST_F(SpoolDamageTest, ADamagedRowIsSkippedAndCountedAndItsNeighboursAreRead) {
    struct Case {
        const char* what;
        int row;
        // record is where the row's own length starts, so record + 4 is the length of its first
        // value.
        std::function<void(std::string& file, std::size_t record)> damage;
        // Damage to row 5, the last, is expected as "cut off" even where the file keeps its full
        // size; damage to an earlier row as "damaged row".
        const char* report;
    };
    const std::vector<Case> cases = {
        {"a value length beyond its record", 2,
         [](std::string& f, std::size_t r) { PutU32(f, r + 4, 1000); }, "damaged row"},
        {"a value length one short", 2, [](std::string& f, std::size_t r) { PutU32(f, r + 4, 3); },
         "damaged row"},
        {"the last value two bytes short", 2,
         [](std::string& f, std::size_t r) {
             // Steps over the record length (4), the first value with its length (8) and the
             // second with its own (4 + 13 for row 2) to reach the third value's length at r + 29.
             // It goes from 5 to 3, which leaves two bytes of the record over.
             const std::size_t last = r + 4 + 8 + 4 + GetU32(f, r + 12);
             PutU32(f, last, GetU32(f, last) - 2);
         },
         "damaged row"},
        {"a value length of 2^32-1", 2,
         [](std::string& f, std::size_t r) { PutU32(f, r + 4, 0xFFFFFFFF); }, "damaged row"},
        {"the record length of 2^32-1", 2,
         [](std::string& f, std::size_t r) { PutU32(f, r, 0xFFFFFFFF); }, "damaged row"},
        {"the record length beyond the file", 2,
         [](std::string& f, std::size_t r) { PutU32(f, r, static_cast<std::uint32_t>(f.size())); },
         "damaged row"},
        {"the record length three more", 2,
         [](std::string& f, std::size_t r) { PutU32(f, r, GetU32(f, r) + 3); }, "damaged row"},
        {"the record length five less", 2,
         [](std::string& f, std::size_t r) { PutU32(f, r, GetU32(f, r) - 5); }, "damaged row"},
        {"the record length zero", 2, [](std::string& f, std::size_t r) { PutU32(f, r, 0); },
         "damaged row"},
        {"the record zeroed", 2,
         [](std::string& f, std::size_t r) {
             // The record length is read before the fill overwrites it: 34 for row 2, so 38 bytes
             // turn to zero and the next record starts right after them.
             std::fill(f.begin() + static_cast<std::ptrdiff_t>(r),
                       f.begin() + static_cast<std::ptrdiff_t>(r + 4 + GetU32(f, r)), '\0');
         },
         "damaged row"},
        {"the first row's value length", 0,
         [](std::string& f, std::size_t r) { PutU32(f, r + 4, 1000); }, "damaged row"},
        {"the last row's record length", 5,
         [](std::string& f, std::size_t r) { PutU32(f, r, 0x00FFFFFF); }, "cut off"},
        {"the last row's value length", 5,
         [](std::string& f, std::size_t r) { PutU32(f, r + 4, 1000); }, "cut off"},
        {"the last row cut short by a crash", 5,
         [](std::string& f, std::size_t r) { f.resize(r + 9); }, "cut off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        // Without this the six rows would be appended to whatever a failed case left behind.
        std::remove(Path().c_str());
        MakeFile(6);
        std::string file = Bytes();
        const std::size_t record = RecordOf(file, c.row);
        c.damage(file, record);
        corvane::test::WriteFile(Path(), file);

        auto spool = Make();
        std::string error;
        // A damaged row is no reason to refuse the file: the open succeeds and error stays empty.
        ASSERT_TRUE(spool->OpenExisting(error)) << error;
        EXPECT_EQ(error, "");
        std::vector<SpoolRow> expected = Rows(0, 6);
        expected.erase(expected.begin() + c.row);
        EXPECT_EQ(Drain(*spool), expected);
        EXPECT_EQ(spool->Damaged(), 1u);
        EXPECT_EQ(spool->Depth(), 0u);
        EXPECT_FALSE(corvane::test::FileExists(Path()));  // every row settled
        const std::string all = AllNotices();
        EXPECT_EQ(notices.size(), 1u) << all;
        EXPECT_EQ(all.find("The database spool " + Path() + " "), 0u) << all;
        EXPECT_NE(all.find(c.report), std::string::npos) << all;
        // The number is the place of the record's length field. The colon ends it, so that 12 is
        // not found in 120.
        EXPECT_NE(all.find("at byte " + std::to_string(record) + ":"), std::string::npos) << all;
        EXPECT_EQ(AsideFiles(), std::vector<std::string>{});
    }
}

// The read offset moves past a skipped record at once: after a restart it is neither read nor
// counted again, and the rows after it wait as before.
TEST_F(SpoolDamageTest, ASkippedRowStaysSkippedAfterARestart) {
    MakeFile(4);
    std::string file = Bytes();
    // Strikes the row right at the read offset, so the skip has to happen before any row can be
    // returned.
    PutU32(file, RecordOf(file, 0) + 4, 1000);
    corvane::test::WriteFile(Path(), file);
    {
        auto spool = Make();
        std::string error;
        ASSERT_TRUE(spool->OpenExisting(error)) << error;
        std::vector<SpoolRow> rows;
        ASSERT_TRUE(spool->Peek(2, rows, error)) << error;
        // The damaged row takes no place in the answer: two rows were asked for and two good ones
        // come. Nothing is consumed, so rows 1 to 3 stay waiting.
        EXPECT_EQ(rows, Rows(1, 2));
        EXPECT_EQ(spool->Damaged(), 1u);
        EXPECT_EQ(spool->Depth(), 3u);
    }  // stopped before the rows were stored
    auto spool = Make();
    std::string error;
    ASSERT_TRUE(spool->OpenExisting(error)) << error;
    EXPECT_EQ(spool->Depth(), 3u);
    EXPECT_EQ(Drain(*spool), Rows(1, 3));
    // The count belongs to the running spool and starts at zero; a 1 here would mean that row 0
    // had been read again.
    EXPECT_EQ(spool->Damaged(), 0u);
    EXPECT_EQ(notices.size(), 1u) << AllNotices();
}

// A header that cannot be right sets the whole file aside under a new name in the data
// directory; the destination's rows go to a new spool of normal size.
TEST_F(SpoolDamageTest, AnImpossibleHeaderSetsTheFileAsideAndANewSpoolTakesTheRows) {
    struct Case {
        const char* what;
        std::function<void(std::string& file)> damage;
        const char* why;
    };
    // The offset is the eight bytes after the eight-byte magic, lowest first: 2^40 sets f[13] to 1
    // and the other seven to 0.
    const auto setOffset = [](std::string& f, std::uint64_t offset) {
        for (int b = 0; b < 8; ++b) {
            f[8 + static_cast<std::size_t>(b)] = static_cast<char>((offset >> (8 * b)) & 0xFF);
        }
    };
    const std::vector<Case> cases = {
        {"a read offset of 2^40", [&](std::string& f) { setOffset(f, 1ull << 40); },
         "read offset 1099511627776 lies beyond"},
        {"a read offset one beyond the end", [&](std::string& f) { setOffset(f, f.size() + 1); },
         "lies beyond"},
        {"a read offset inside a row", [&](std::string& f) { setOffset(f, RecordOf(f, 2) + 3); },
         "lies inside a row"},
        {"a read offset of zero", [&](std::string& f) { setOffset(f, 0); },
         "lies inside its header"},
        {"a read offset inside the header",
         [&](std::string& f) { setOffset(f, RecordOf(f, 0) - 1); }, "lies inside its header"},
        {"a damaged magic", [](std::string& f) { f[3] = 'X'; }, "not a spool of this destination"},
        {"a damaged data source name", [](std::string& f) { f[f.find("CrvSqlite")] = 'X'; },
         "not a spool of this destination"},
        {"zeros", [](std::string& f) { std::fill(f.begin(), f.end(), '\0'); },
         "not a spool of this destination"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notices.clear();
        std::remove(Path().c_str());
        // The clock stands still, so each case's file gets the same new name and the one before
        // has to go first.
        for (const std::string& name : AsideFiles()) {
            std::remove(dir.File(name).c_str());
        }
        MakeFile(4);
        std::string file = Bytes();
        c.damage(file);
        corvane::test::WriteFile(Path(), file);

        auto spool = Make();
        std::string error;
        // False with an empty error means that there is no spool to go on with, not that something
        // failed; the same object can still append.
        EXPECT_FALSE(spool->OpenExisting(error));
        EXPECT_EQ(error, "");
        const std::string aside = key.FileName() + ".damaged-20240131-140509";
        EXPECT_EQ(AsideFiles(), std::vector<std::string>{aside});
        EXPECT_EQ(corvane::test::ReadFile(dir.File(aside)), file);  // kept as it was
        const std::string all = AllNotices();
        EXPECT_EQ(notices.size(), 1u) << all;
        EXPECT_EQ(all.find("The database spool " + Path() + " cannot be used ("), 0u) << all;
        EXPECT_NE(all.find(c.why), std::string::npos) << all;
        EXPECT_NE(all.find("set aside as " + dir.File(aside)), std::string::npos) << all;

        // The next outage's rows go to a new spool.
        EXPECT_EQ(spool->Append(Rows(10, 3), error), 3u) << error;
        EXPECT_EQ(spool->Dropped(), 0u);
        struct stat info {};
        ASSERT_EQ(stat(Path().c_str(), &info), 0);
        // Three rows take 120 bytes. Had the new spool written at the damaged offset of 2^40, the
        // file would show a size far beyond this bound.
        EXPECT_LT(info.st_size, 4096);
        EXPECT_EQ(Drain(*spool), Rows(10, 3));
        // The drained spool's file is gone, and the file set aside must not be listed as a spool.
        EXPECT_EQ(Spool::FindExisting(dir.Dir()), std::vector<SpoolKey>{});
    }
}

// A crash between creating the file and writing its header leaves it empty, or with part of
// the header: the destination's next outage uses it as a new spool.
TEST_F(SpoolDamageTest, AnEmptyFileIsTakenAsANewSpool) {
    // Cuts the file to nothing, inside the magic, and inside the drop count, which lies at bytes
    // 16 to 23.
    for (const std::size_t kept : std::initializer_list<std::size_t>{0, 5, 20}) {
        SCOPED_TRACE(kept);
        notices.clear();
        std::remove(Path().c_str());
        MakeFile(2);
        std::string file = Bytes();
        ASSERT_LT(kept, static_cast<std::size_t>(RecordOf(file, 0)));
        file.resize(kept);
        corvane::test::WriteFile(Path(), file);

        auto spool = Make();
        std::string error;
        EXPECT_EQ(spool->Append(Rows(10, 3), error), 3u);
        EXPECT_EQ(error, "");
        EXPECT_EQ(spool->Depth(), 3u);
        EXPECT_EQ(Drain(*spool), Rows(10, 3));
        EXPECT_EQ(AllNotices(), "");
        EXPECT_EQ(AsideFiles(), std::vector<std::string>{});
    }
}

// The number of rows refused by a full spool is kept in its file. Ten rows of 38 bytes cannot fit
// in 200, so some are dropped; the count then goes through two restarts and grows by the three
// rows refused in between.
TEST_F(SpoolDamageTest, TheDropCountSurvivesARestart) {
    std::uint64_t dropped = 0;
    {
        auto spool = Make(200);
        std::string error;
        const std::size_t appended = spool->Append(Rows(0, 10), error);
        EXPECT_GT(appended, 0u);
        EXPECT_LT(appended, 10u);
        dropped = spool->Dropped();
        EXPECT_EQ(dropped, 10 - appended);
    }
    {
        auto spool = Make(200);
        std::string error;
        ASSERT_TRUE(spool->OpenExisting(error)) << error;
        EXPECT_EQ(spool->Dropped(), dropped);
        EXPECT_EQ(spool->Append(Rows(20, 3), error), 0u) << error;  // still full
        EXPECT_EQ(spool->Dropped(), dropped + 3);
    }
    auto spool = Make(200);
    std::string error;
    ASSERT_TRUE(spool->OpenExisting(error)) << error;
    EXPECT_EQ(spool->Dropped(), dropped + 3);
    EXPECT_FALSE(Drain(*spool).empty());
    EXPECT_EQ(spool->Dropped(), dropped + 3);  // for the caller's report once it is empty
}

// A spool of the first layout (no drop count in its header) left by an earlier version.
TEST_F(SpoolDamageTest, ASpoolOfTheFirstLayoutIsStillRead) {
    MakeFile(3);
    std::string file = Bytes();
    // The rewrite below relies on the positions of the second layout: magic at 0, read offset at
    // 8, drop count at 16, the rest from 24.
    ASSERT_EQ(file.substr(0, 8), "CRVSPL2\n");
    std::uint64_t offset = 0;
    for (int b = 7; b >= 0; --b) {
        offset = (offset << 8) | static_cast<unsigned char>(file[8 + static_cast<std::size_t>(b)]);
    }
    std::string old = "CRVSPL1\n";
    // Without the drop count each record lies eight bytes earlier, so the offset has to shrink by
    // eight or it would point inside the first row.
    for (int b = 0; b < 8; ++b) {
        old += static_cast<char>(((offset - 8) >> (8 * b)) & 0xFF);
    }
    old += file.substr(24);
    corvane::test::WriteFile(Path(), old);

    // The three old rows and the ten new ones need 500 bytes for their records alone, so a limit
    // of 300 forces drops.
    auto spool = Make(300);
    std::string error;
    ASSERT_TRUE(spool->OpenExisting(error)) << error;
    EXPECT_EQ(spool->Depth(), 3u);
    EXPECT_EQ(spool->Append(Rows(3, 10), error) + spool->Dropped(), 10u) << error;
    EXPECT_GT(spool->Dropped(), 0u);
    const std::uint64_t depth = spool->Depth();
    // Append keeps the front of the batch and drops its tail, so the rows left are an unbroken run
    // from 0.
    EXPECT_EQ(Drain(*spool), Rows(0, static_cast<int>(depth)));
    EXPECT_EQ(AllNotices(), "");
    EXPECT_FALSE(corvane::test::FileExists(Path()));
}

// Many megabytes in one append (a flood's overflow) go to the file in pieces: all of them, in
// order, or, when the disk fills half-way, none, with the file as it was and the spool usable.
TEST_F(SpoolDamageTest, AnAppendOfManyPiecesIsWholeOrNotAtAll) {
    std::vector<SpoolRow> flood;
    // Each row takes about 325 bytes, over 3 MB in all: well under the 64 MiB limit, but more than
    // the 2 MiB disk below can hold.
    for (int i = 0; i < 10000; ++i) {
        flood.push_back({Numbered("big", i), std::string(300, 'x'), "host1"});
    }
    {
        auto spool = Make(64 << 20);
        std::string error;
        ASSERT_EQ(spool->Append(flood, error), flood.size()) << error;
        ASSERT_EQ(spool->Append(Rows(0, 2), error), 2u) << error;
        std::vector<SpoolRow> all;
        std::vector<SpoolRow> rows;
        // Stops on a failed or empty Peek too, so that the size check below reports a shortfall
        // instead of the loop running on. rows is not cleared between rounds, so Peek has to
        // replace what it held.
        while (spool->Depth() > 0 && spool->Peek(3000, rows, error) && !rows.empty()) {
            all.insert(all.end(), rows.begin(), rows.end());
            ASSERT_TRUE(spool->Consume(rows.size(), error)) << error;
        }
        // Has to hold before the indexing below, which could otherwise run past the end.
        ASSERT_EQ(all.size(), flood.size() + 2) << error;
        for (std::size_t i = 0; i < flood.size(); ++i) {
            ASSERT_EQ(all[i], flood[i]) << i;
        }
        EXPECT_EQ(all[flood.size()], Row(0));
        EXPECT_EQ(all[flood.size() + 1], Row(1));
    }

    // The same on a 2 MiB file system: three pieces do not fit.
    corvane::test::TempDir disk;
    const std::string small = disk.Dir();
    const auto result = corvane::test::RunInPrivateMountNamespace([&](std::string&) {
        if (!corvane::test::MountTmpfs(disk.Path(), 2 << 20)) {
            return 10;
        }
        // Built directly because Make is tied to the other directory. With 64 MiB allowed, the
        // disk runs out before the limit does.
        Spool spool(small, key, 64 << 20, clock, [](std::string_view) {});
        std::string error;
        if (spool.Append(Rows(0, 3), error) != 3) {
            return 1;
        }
        const std::string path = small + key.FileName();
        const std::string before = corvane::test::ReadFile(path);
        // Pieces written before the disk filled have to be taken off again. The comparison covers
        // the header as well, so a changed offset or drop count would also show.
        if (spool.Append(flood, error) != 0 ||
            !error.starts_with("Unable to write the database spool") ||
            corvane::test::ReadFile(path) != before || spool.Depth() != 3) {
            return 2;
        }
        error.clear();
        std::vector<SpoolRow> rows;
        // Rows 3 and 4 must follow straight on row 2; a leftover of the failed append would come
        // between them.
        if (spool.Append(Rows(3, 2), error) != 2 || !spool.Peek(10, rows, error) ||
            rows != Rows(0, 5)) {
            return 3;
        }
        return 0;
    });
    // No result means that the namespace could not be had, which skips the test; a nonzero status
    // fails it.
    if (!result) {
        GTEST_SKIP() << corvane::test::kNoMountNamespace;
    }
    EXPECT_EQ(result->status, 0) << "1: small append, 2: the full disk, 3: after it";
}

}  // namespace
}  // namespace corvane::database
