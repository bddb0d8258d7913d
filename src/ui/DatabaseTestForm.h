// The database test dialog without its widgets: the five steps' labels and pictures and the
// status text, following the reports of the test as it runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "runtime/DatabaseTools.h"

namespace corvane::ui {

inline constexpr const char* kDatabaseTestCaption = "Database Test";
inline constexpr std::array<std::string_view, runtime::kDatabaseTestSteps> kDatabaseTestStepLabels{
    "Connect to Database", "Delete any Existing Records", "Insert TEST Record",
    "Delete New TEST Record", "Disconnect from Database"};

// The pictures of the image list.
enum DatabaseTestImage { TestImageNotDone = 0, TestImageSuccess = 1, TestImageFailure = 2 };

class DatabaseTestForm {
  public:
    // Takes the test's report of the moment.
    void Show(const runtime::DatabaseTestReport& report) { m_report = report; }
    // Step from 1 to 5.
    DatabaseTestImage Image(int step) const;
    const std::string& StatusText() const { return m_report.Status; }

  private:
    runtime::DatabaseTestReport m_report;
};

}  // namespace corvane::ui
