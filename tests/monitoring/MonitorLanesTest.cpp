#include "monitoring/MonitorLanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "MonitorTestSupport.h"

namespace corvane::monitoring {
namespace {

using test::ListDir;
using test::WaitFor;
using test::WriteFile;
using test_support::MonitorFixture;

// An output of the test's own that declares lanes: what the lanes prepare is its lines as
// values joined by "|", and its commit stores them. It notes the threads that prepare, and the
// first lane to prepare waits (a few seconds at most) until another thread prepares too, so that
// both lanes are sure to take part however the machine schedules them.
class LanedOutput final : public MonitorOutput, public LaneOutput {
  public:
    struct Store {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> lines;
        std::set<std::thread::id> preparers;
        std::size_t exports = 0;

        std::vector<std::string> Lines() {
            std::lock_guard lock(mutex);
            return lines;
        }
    };

    explicit LanedOutput(Store& store) : m_store(store) {}

    ExportResult Export(const ExportTarget&, const LineBatch& batch) override {
        std::lock_guard lock(m_store.mutex);
        ++m_store.exports;
        for (std::size_t i = 0; i < batch.Count(); ++i) {
            m_store.lines.push_back(Joined(batch.Values(i)));
        }
        return {batch.Count(), {}};
    }
    LaneOutput* Lanes() override { return this; }

    std::unique_ptr<LaneOutput> NewLane() const override {
        return std::make_unique<LanedOutput>(m_store);
    }
    std::unique_ptr<PreparedLines> NewPrepared() const override {
        return std::make_unique<Prepared>();
    }
    void Prepare(const ExportTarget&, const LineBatch& batch, PreparedLines& prepared) override {
        auto& lines = static_cast<Prepared&>(prepared).lines;
        for (std::size_t i = 0; i < batch.Count(); ++i) {
            lines.push_back(Joined(batch.Values(i)));
        }
        std::unique_lock lock(m_store.mutex);
        m_store.preparers.insert(std::this_thread::get_id());
        m_store.changed.notify_all();
        m_store.changed.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return m_store.preparers.size() >= 2; });
    }
    ExportResult Commit(const ExportTarget&, const PreparedLines& prepared) override {
        const auto& lines = static_cast<const Prepared&>(prepared).lines;
        std::lock_guard lock(m_store.mutex);
        m_store.lines.insert(m_store.lines.end(), lines.begin(), lines.end());
        return {lines.size(), {}};
    }

  private:
    struct Prepared final : PreparedLines {
        void Clear() override { lines.clear(); }
        std::vector<std::string> lines;
    };
    static std::string Joined(LineValues values) {
        std::string joined;
        for (const std::string_view value : values) {
            joined += joined.empty() ? "" : "|";
            joined += value;
        }
        return joined;
    }

    Store& m_store;
};

class MonitorLanesTest : public MonitorFixture, public ::testing::Test {
  protected:
    MonitorLanesTest() {
        threads.Outputs().Register(core::SendToDatabase,
                                   [this] { return std::make_unique<LanedOutput>(laned); });
    }
    LanedOutput::Store laned;
};

// An output is given lanes by declaring them, without the thread knowing the output: a large
// file's lines are prepared on two threads and committed once each, in file order; a small file
// goes through Export alone.
TEST_F(MonitorLanesTest, AnOutputThatDeclaresLanesGetsThemAndItsLinesInFileOrder) {
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; content.size() < 3 * MonitorLanes::kFrom; ++i) {
        content += "k" + std::to_string(i) + " v" + std::to_string(i) + "\n";
        expected.push_back("k" + std::to_string(i) + "|v" + std::to_string(i));
    }
    WriteFile(watched.File("big.log"), content);
    AddMonitor(watched.Path(), "*.log", core::SendToDatabase);
    ASSERT_TRUE(threads.Start());
    ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == 1; }));
    EXPECT_TRUE(laned.Lines() == expected) << laned.Lines().size() << " of " << expected.size();
    {
        std::lock_guard lock(laned.mutex);
        EXPECT_EQ(laned.preparers.size(), 2u);
        EXPECT_EQ(laned.exports, 0u);
    }

    WriteFile(watched.File("small.log"), "a b\n");
    expected.push_back("a|b");
    ASSERT_TRUE(WaitFor([&] { return ListDir(TrashDir() + "/files").size() == 2; }));
    EXPECT_TRUE(laned.Lines() == expected);
    std::lock_guard lock(laned.mutex);
    EXPECT_EQ(laned.exports, 1u);
}

}  // namespace
}  // namespace corvane::monitoring
