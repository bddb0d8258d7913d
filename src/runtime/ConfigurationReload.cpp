/*
 * Loads the record files into throwaway lists and swaps the result into the lists of a running
 * program. ReadRecordFiles tests each file first, then has the ordinary loader fill a scratch
 * SharedRecords and copies that out as plain vectors, so a failed read does not touch the live
 * lists. ApplyRecords takes those vectors and replaces the live lists one after another, with
 * filters and monitors drawing their connection slots from one shared pool. LiveSettings stands
 * apart: it merges the few settings a running program takes over.
 */
#include "runtime/ConfigurationReload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/RecordFiles.h"
#include "platform/FileIo.h"

namespace corvane::runtime {

namespace {

// Why the record file cannot be used, or "" when it can (a missing file is an empty list).
template <class R>
std::string FileProblem(const std::string& dataDir, const char* name, std::int32_t version) {
    const std::string path = dataDir + name;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the S_ISREG test below then refuses both.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? std::string() : path + ": " + platform::ErrnoText(errno);
    }
    struct stat st {};
    std::string problem;
    core::LeInt32 fileVersion{};
    // The order matters: a file shorter than its version is refused before the last test subtracts
    // the version's size from st_size. Taking a 4-byte version and 100-byte records as an example,
    // 204 bytes pass as two records, while 250 leave 246 % 100 = 46 and are refused. A version
    // with nothing after it passes as an empty list.
    if (::fstat(fd, &st) != 0) {
        problem = path + ": " + platform::ErrnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = path + " is not a regular file";
    } else if (::pread(fd, fileVersion.Raw.data(), fileVersion.Raw.size(), 0) !=
               static_cast<ssize_t>(fileVersion.Raw.size())) {
        problem = path + " is too short to hold a version";
    } else if (fileVersion.Get() != version) {
        problem = path + " has version " + std::to_string(fileVersion.Get()) + ", expected " +
                  std::to_string(version);
    } else if ((static_cast<std::uint64_t>(st.st_size) - fileVersion.Raw.size()) % sizeof(R) != 0) {
        problem = path + " ends inside a record (" + std::to_string(st.st_size) + " bytes)";
    }
    ::close(fd);
    return problem;
}

// Copies a list under its lock and keeps every index in place: a null entry becomes nullopt
// instead of being skipped. Empty entries at the end are cut, so [A, null, C, null] comes back as
// [A, nullopt, C], and a caller must compare an index with size() before using it.
template <class List>
std::vector<std::optional<typename List::Record>> Entries(const List& list) {
    std::vector<std::optional<typename List::Record>> entries;
    list.WithLock([&](const auto& guard) {
        for (int i = 0; i < guard.Count(); ++i) {
            if (const auto* record = guard.At(i)) {
                entries.emplace_back(*record);
            } else {
                entries.emplace_back();
            }
        }
    });
    while (!entries.empty() && !entries.back()) {
        entries.pop_back();
    }
    return entries;
}

template <class R>
bool SameBytes(const R& a, const R& b) {
    return std::memcmp(&a, &b, sizeof(R)) == 0;
}

// Replaces a list whose records own connection slots (filter rules, monitors).
template <class List>
Status ApplyWithSlots(List& list, core::ConnectionSlots& slots,
                      std::vector<std::optional<typename List::Record>> records,
                      const std::function<void(int slot)>& closeChanged) {
    const auto current = Entries(list);
    std::vector<int> allocated;
    // Gives back just the slots taken during this call, for the exits where the new records did
    // not become live.
    auto releaseAllocated = [&] {
        for (const int slot : allocated) {
            slots.ReleaseConnectionSlot(slot);
        }
    };
    std::vector<int> changedSlots;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!records[i]) {
            continue;
        }
        // An index already in use takes no new slot; one that was empty, or lies past the end of
        // the current list, goes on to allocate.
        if (i < current.size() && current[i]) {
            if (!SameBytes(*records[i], *current[i])) {
                changedSlots.push_back(current[i]->ConnSlot);
            }
            continue;
        }
        const int slot = slots.AllocateConnectionSlot();
        if (slot < 0) {
            releaseAllocated();
            return Status::Error(
                "too many filter rules and monitors: each takes one of 256 connection slots");
        }
        allocated.push_back(slot);
        records[i]->ConnSlot = static_cast<std::uint8_t>(slot);
    }
    if (closeChanged) {
        // Before the details change, as an edit does.
        for (const int slot : changedSlots) {
            closeChanged(slot);
        }
    }
    // The slots ReplaceAll returns go back to the pool only after the swap, because the live
    // records hold them until then. New records must therefore find free slots beside the old
    // ones.
    std::vector<std::uint8_t> gone;
    try {
        gone = list.ReplaceAll(records);
    } catch (const std::bad_alloc&) {
        releaseAllocated();
        return Status::Error("out of memory");
    }
    for (const std::uint8_t slot : gone) {
        slots.ReleaseConnectionSlot(slot);
    }
    return {};
}

// The requires test is settled at compile time, so one template serves all four lists: records
// without a ConnSlot member are simply copied.
template <class List>
void ExtractInto(const List& list, std::vector<std::optional<typename List::Record>>& out) {
    out = Entries(list);
    // Slots belong to the lists they are loaded into; these were the scratch lists'.
    if constexpr (requires { out.front()->ConnSlot; }) {
        for (auto& record : out) {
            if (record) {
                record->ConnSlot = 0;
            }
        }
    }
}

}  // namespace

// All four files are tested before any is loaded, and the first problem in the order filters,
// formats, fields, monitors is the one returned.
Result<LoadedRecords> ReadRecordFiles(const std::string& dataDir, core::Diagnostics& diagnostics) {
    for (const std::string& problem :
         {FileProblem<core::TFilterRecord>(dataDir, core::kFiltersFileName,
                                           core::kFiltersFileVersion),
          FileProblem<core::TLogFormatRecord>(dataDir, core::kLogFormatsFileName,
                                              core::kLogFormatsFileVersion),
          FileProblem<core::TLogFieldRecord>(dataDir, core::kLogFieldsFileName,
                                             core::kLogFieldsFileVersion),
          FileProblem<core::TMonitorRecord>(dataDir, core::kMonitorsFileName,
                                            core::kMonitorsFileVersion)}) {
        if (!problem.empty()) {
            return Status::Error(problem);
        }
    }
    try {
        // Scratch lists with slots of their own: the load runs its start-up checks on them.
        auto scratch = std::make_unique<core::SharedRecords>();
        core::LoadRecordFiles(dataDir, *scratch, diagnostics);
        LoadedRecords loaded;
        ExtractInto(scratch->Filters, loaded.Filters);
        ExtractInto(scratch->Monitors, loaded.Monitors);
        ExtractInto(scratch->LogFormats, loaded.LogFormats);
        ExtractInto(scratch->LogFields, loaded.LogFields);
        return loaded;
    } catch (const std::bad_alloc&) {
        return Status::Error("out of memory while reading the record files");
    }
}

// Filters go before monitors, so the slots of dropped filters are back in the pool when new
// monitors ask for theirs. Formats and fields own no slots and are replaced directly.
Status ApplyRecords(core::SharedRecords& live, const LoadedRecords& loaded,
                    const std::function<void(int slot)>& closeConnection) {
    if (Status applied = ApplyWithSlots(live.Filters, live.Slots, loaded.Filters, closeConnection);
        !applied) {
        return applied;
    }
    // Monitor threads read their record's new values in place, as after an edit.
    if (Status applied = ApplyWithSlots(live.Monitors, live.Slots, loaded.Monitors, {}); !applied) {
        return applied;
    }
    try {
        // Fields first: a parser takes a format's fields anew once their list changed.
        live.LogFields.ReplaceAll(loaded.LogFields);
        live.LogFormats.ReplaceAll(loaded.LogFormats);
    } catch (const std::bad_alloc&) {
        return Status::Error("out of memory");
    }
    return {};
}

// Starts from the current settings, so a key that is not copied here keeps its running value even
// when the file has another. A setting that should follow a reload has to be added to this list.
core::TSettings LiveSettings(const core::TSettings& current, const core::TSettings& read) {
    core::TSettings settings = current;
    settings.OpenNewLogWindow = read.OpenNewLogWindow;
    settings.NewLogType = read.NewLogType;
    settings.MaxAutoWindows = read.MaxAutoWindows;
    settings.ReceiveQueueLimit = read.ReceiveQueueLimit;
    return settings;
}

}  // namespace corvane::runtime
