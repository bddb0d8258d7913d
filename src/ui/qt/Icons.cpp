/*
 * Draws the program's icons in code: both public functions pass a tile colour to DrawIcon, which
 * paints the same log picture once per size.
 */
#include "ui/qt/Icons.h"

#include <QPainter>
#include <QPixmap>

namespace corvane::ui::qt {

namespace {

// A rounded tile with three text lines: a log, in the colour of its kind.
QIcon DrawIcon(const QColor& tile) {
    QIcon icon;
    for (const int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile);
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1.0, size - 1.0), size / 5.0, size / 5.0);
        painter.setBrush(Qt::white);
        const double margin = size * 0.2;
        const double line = size * 0.12;
        for (int i = 0; i < 3; ++i) {
            const double y = margin + i * (size - 2 * margin - line) / 2.0;
            const double width = (size - 2 * margin) * (i == 2 ? 0.6 : 1.0);
            painter.drawRect(QRectF(margin, y, width, line));
        }
        // Painting must be finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon MainIcon() {
    return DrawIcon(QColor(0x1f, 0x5f, 0x9f));
}

QIcon LoggerIcon() {
    return DrawIcon(QColor(0x2f, 0x8f, 0x4f));
}

}  // namespace corvane::ui::qt
