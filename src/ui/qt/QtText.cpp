#include "ui/qt/QtText.h"

#include "ui/DisplayText.h"

namespace corvane::ui::qt {

QString ToDisplayQString(std::string_view text) {
    return ToQString(DisplayText(text));
}

}  // namespace corvane::ui::qt
