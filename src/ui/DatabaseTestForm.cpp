/*
 * Picks the picture for one step of the database test from the report last given to Show; a step
 * outside the range looks like one not done yet.
 */
#include "ui/DatabaseTestForm.h"

namespace corvane::ui {

DatabaseTestImage DatabaseTestForm::Image(int step) const {
    if (step < 1 || step > runtime::kDatabaseTestSteps) {
        return TestImageNotDone;
    }
    switch (m_report.Steps[static_cast<std::size_t>(step - 1)]) {
        case runtime::TestStepState::Succeeded:
            return TestImageSuccess;
        case runtime::TestStepState::Failed:
            return TestImageFailure;
        case runtime::TestStepState::NotDone:
            break;
    }
    return TestImageNotDone;
}

}  // namespace corvane::ui
