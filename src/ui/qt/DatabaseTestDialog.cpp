#include "ui/qt/DatabaseTestDialog.h"

namespace corvane::ui::qt {

void RunDatabaseTest(QWidget* /*parent*/, runtime::DatabaseTools& /*databases*/,
                     int /*databaseType*/, const runtime::DatabaseLogin& /*login*/,
                     const std::function<void()>& /*clearStatus*/) {
    // The dialog is not part of the desktop yet.
}

}  // namespace corvane::ui::qt
