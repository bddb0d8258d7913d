// The database test dialog on screen.
#pragma once

#include <QWidget>
#include <functional>

#include "runtime/DatabaseTools.h"

namespace corvane::ui::qt {

// Runs the database test of a rule's details (databaseType: the rule's DBType) and shows the
// steps' results modally until "&Close", which also calls clearStatus (the main window's status
// line).
void RunDatabaseTest(QWidget* parent, runtime::DatabaseTools& databases, int databaseType,
                     const runtime::DatabaseLogin& login, const std::function<void()>& clearStatus);

}  // namespace corvane::ui::qt
