#include "ui/qt/FieldMappingDialog.h"

namespace corvane::ui::qt {

std::optional<FieldMapping> EditFieldMapping(QWidget* /*parent*/,
                                             runtime::RecordsConfiguration& /*configuration*/,
                                             runtime::DatabaseTools& /*databases*/,
                                             int /*monitorIndex*/, const FieldMapping& /*stored*/) {
    return std::nullopt;  // the dialog is not part of the desktop yet
}

}  // namespace corvane::ui::qt
