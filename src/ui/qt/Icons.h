// The pictures of the main window, the logger windows and their tray icons, drawn at run time
// so that the program ships no image files.
#pragma once

#include <QIcon>

namespace corvane::ui::qt {

QIcon MainIcon();
QIcon LoggerIcon();

}  // namespace corvane::ui::qt
