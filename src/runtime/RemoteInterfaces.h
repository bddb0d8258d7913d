// The editors' interfaces of a running program reached over its control socket
// (runtime/InterfaceHandlers.h is the other side), for a front end attached to a service.
//
// Every call is one request. A request that fails (the connection lost, an error reply, a reply
// of the wrong shape) is the call's error result with its text; a method without a result
// returns empty values then and keeps the text for LastError(). Nothing throws. The objects are
// no more thread-safe than the request function they are given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Status.h"
#include "runtime/DatabaseTools.h"
#include "runtime/FilterActivity.h"
#include "runtime/LogLinePreview.h"
#include "runtime/MonitorActivity.h"
#include "runtime/RecordsConfiguration.h"

namespace corvane::runtime {

// Sends op with the fields of `fields` and returns the reply's object, or the error text
// (ControlClient::Request has this shape).
using ControlRequest =
    std::function<Result<nlohmann::json>(const std::string& op, const nlohmann::json& fields)>;

// The error of the latest failed request, kept for the methods that return no result.
class RemoteErrors {
  public:
    explicit RemoteErrors(ControlRequest request) : m_request(std::move(request)) {}

    // The text of the latest failure; empty when the latest request succeeded.
    std::string LastError() const;

  protected:
    Result<nlohmann::json> Call(const std::string& op,
                                const nlohmann::json& fields = nlohmann::json::object()) const;
    // For a reply that could not be read.
    void Failed(const std::string& text) const;

  private:
    ControlRequest m_request;
    mutable std::mutex m_errorMutex;  // guards m_lastError
    mutable std::string m_lastError;
};

// Subscribers are told of the changes made through this object when they succeed, and of the
// changes made by anyone else when CheckForChanges finds that the program's change generation
// moved (every list then, for the reply does not say which).
class RemoteRecordsConfiguration final : public RecordsConfiguration, public RemoteErrors {
  public:
    explicit RemoteRecordsConfiguration(ControlRequest request)
        : RemoteErrors(std::move(request)) {}

    Result<std::vector<IndexedRecord<core::TFilterRecord>>> Filters() const override;
    Result<std::vector<IndexedRecord<core::TMonitorRecord>>> Monitors() const override;
    Result<std::vector<IndexedRecord<core::TLogFormatRecord>>> LogFormats() const override;
    Result<std::vector<IndexedRecord<core::TLogFieldRecord>>> LogFields() const override;

    Result<core::TFilterRecord> Filter(int index) const override;
    Result<core::TMonitorRecord> Monitor(int index) const override;
    Result<core::TLogFormatRecord> LogFormat(int index) const override;
    Result<core::TLogFieldRecord> LogField(int index) const override;

    Result<int> Add(const core::TFilterRecord& record) override;
    Result<int> Add(const core::TMonitorRecord& record) override;
    Result<int> Add(const core::TLogFormatRecord& record) override;
    Result<int> Add(const core::TLogFieldRecord& record) override;

    Status Set(int index, const core::TFilterRecord& record) override;
    Status Set(int index, const core::TMonitorRecord& record) override;
    Status Set(int index, const core::TLogFormatRecord& record) override;
    Status Set(int index, const core::TLogFieldRecord& record) override;

    Status Delete(RecordListKind list, int index) override;
    Status Exchange(RecordListKind list, int first, int second) override;
    Status Save(RecordListKind list) override;

    SubscriptionId Subscribe(ChangeCallback callback) override;
    void Unsubscribe(SubscriptionId id) override;

    // Asks for the change generation (one small request) and, when it moved since the last
    // look, tells the subscribers that every list changed. The first call only learns it.
    void CheckForChanges();

  private:
    template <class R>
    Result<std::vector<IndexedRecord<R>>> List() const;
    template <class R>
    Result<R> Get(int index) const;
    template <class R>
    Result<int> AddRecord(const R& record);
    template <class R>
    Status SetRecord(int index, const R& record);
    // A change's request; on success its list is told, and the generation after it is taken
    // as known when no one else changed anything meanwhile.
    Result<nlohmann::json> Change(RecordListKind list, const std::string& op,
                                  nlohmann::json fields);
    void Notify(RecordListKind changed);

    std::mutex m_generationMutex;  // guards m_generation
    std::optional<std::uint64_t> m_generation;

    std::mutex m_subscribersMutex;  // guards the two members below
    std::map<SubscriptionId, std::shared_ptr<const ChangeCallback>> m_subscribers;
    SubscriptionId m_nextSubscription = 1;
};

class RemoteFilterActivity final : public FilterActivity, public RemoteErrors {
  public:
    explicit RemoteFilterActivity(ControlRequest request) : RemoteErrors(std::move(request)) {}

    std::vector<RuleActivity> RuleCounts() const override;
    void ResetRuleCounts() override;
    // A failed request gives a default simulation: no match, the default route.
    MessageSimulation Simulate(std::string_view datagram, std::string_view peer) const override;
    std::vector<RecentSender> RecentSenders(std::size_t limit) const override;
};

class RemoteMonitorActivity final : public MonitorActivity, public RemoteErrors {
  public:
    explicit RemoteMonitorActivity(ControlRequest request) : RemoteErrors(std::move(request)) {}

    std::vector<MonitorActivityEntry> Activity() const override;
    // A failed request gives empty.
    std::string Problem(int index, const core::TMonitorRecord& record) const override;
};

class RemoteDatabaseTools final : public DatabaseTools, public RemoteErrors {
  public:
    explicit RemoteDatabaseTools(ControlRequest request) : RemoteErrors(std::move(request)) {}

    std::vector<std::string> DataSources() override;
    Result<std::vector<std::string>> Tables(const DatabaseLogin& login) override;
    Result<std::vector<std::string>> Columns(const DatabaseLogin& login,
                                             const std::string& table) override;
    Status TryConnection(const DatabaseLogin& login) override;
    // The program runs the test; its progress reports come with the reply and are told to
    // progress in order then. A failed request is a report with the error as its status.
    DatabaseTestReport RunTest(int databaseType, const DatabaseLogin& login,
                               const DatabaseTestProgress& progress) override;
};

class RemoteLogLinePreview final : public LogLinePreview, public RemoteErrors {
  public:
    explicit RemoteLogLinePreview(ControlRequest request) : RemoteErrors(std::move(request)) {}

    Result<std::vector<std::string>> CutLine(std::int32_t formatNumber,
                                             std::string_view line) override;
};

}  // namespace corvane::runtime
