// Byte strings (UTF-8) to and from Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace corvane::ui::qt {

inline QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A text that came from outside (a datagram): UTF-8 or Latin-1, control characters visible.
QString ToDisplayQString(std::string_view text);

}  // namespace corvane::ui::qt
