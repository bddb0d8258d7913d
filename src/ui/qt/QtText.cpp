/*
 * Puts outside text through windows::DisplayText first, then into a QString.
 */
#include "ui/qt/QtText.h"

#include "windows/DisplayText.h"

namespace corvane::ui::qt {

QString ToDisplayQString(std::string_view text) {
    return ToQString(windows::DisplayText(text));
}

}  // namespace corvane::ui::qt
