// The field mapping dialog on screen.
#pragma once

#include <QWidget>
#include <optional>

#include "runtime/DatabaseTools.h"
#include "runtime/RecordsConfiguration.h"
#include "ui/FieldMappingForm.h"

namespace corvane::ui::qt {

// Shows the field mapping of the monitor at monitorIndex modally, starting from its stored
// table and mapping; the result when the user closed the dialog with one (a non-empty table),
// nothing otherwise. The record is not changed here: the monitors editor stores the result.
std::optional<FieldMapping> EditFieldMapping(QWidget* parent,
                                             runtime::RecordsConfiguration& configuration,
                                             runtime::DatabaseTools& databases, int monitorIndex,
                                             const FieldMapping& stored);

}  // namespace corvane::ui::qt
