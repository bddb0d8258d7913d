/*
 * Turns one ServerStatus value into two lines of text, a painted rate chart and five tabbed
 * tables. StatusPanel::Show does the work: it formats the numbers, builds plain string rows for
 * one table after another and passes them to Fill, which matches a table's existing items to the
 * new rows. The chart takes its own copy of the rates and paints later, when Qt asks, so nothing
 * here holds on to the status value once Show returns. The widgets are created once in the
 * constructor and belong to their Qt parents, which delete them.
 */
#include "ui/qt/StatusPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "syslog/SyslogNames.h"
#include "ui/FiltersForm.h"
#include "ui/qt/QtText.h"

namespace corvane::ui::qt {

namespace {

// QString::number formats in the C locale, so 1234567 shows without group separators on any
// system.
QString Number(std::uint64_t value) {
    return QString::number(static_cast<qulonglong>(value));
}

// Builds a table for reading only: no row can be selected and the list takes no keyboard focus.
// Columns follow their contents and the last one is not stretched, so a long text widens its
// column and the list scrolls sideways.
QTreeWidget* MakeList(const QString& name, const QStringList& columns, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return list;
}

// Sets the list's rows to rows, reusing its items so that a refresh keeps the scroll position.
// Columns numbersFrom to numbersTo (exclusive) hold numbers and are right-aligned.
void Fill(QTreeWidget* list, const std::vector<QStringList>& rows, int numbersFrom, int numbersTo) {
    // Surplus rows go from the end, which leaves the indexes of the others alone: with 5 items and
    // 3 rows, items 4 and 3 go. takeTopLevelItem gives up ownership, hence the delete.
    while (list->topLevelItemCount() > static_cast<int>(rows.size())) {
        delete list->takeTopLevelItem(list->topLevelItemCount() - 1);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // topLevelItem gives null past the end. The new item then appends itself to the list, so
        // it lands at index i.
        QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(i));
        if (item == nullptr) {
            item = new QTreeWidgetItem(list);
            // Alignment is set only when an item is made, so a list must be filled with the same
            // number columns each time.
            for (int column = numbersFrom; column < numbersTo; ++column) {
                item->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
            }
        }
        // Cells beyond the row's own length would keep their old text. Show avoids this by giving
        // each list rows of one fixed width.
        for (int column = 0; column < static_cast<int>(rows[i].size()); ++column) {
            if (item->text(column) != rows[i][column]) {
                item->setText(column, rows[i][column]);
            }
        }
    }
}

// The part as a percentage with one decimal: 1 of 8 gives "12.5 %". With nothing counted there is
// no share, and the empty text also avoids dividing by zero. Each share is rounded by itself, so
// three equal parts show 33.3 each and add up to 99.9.
QString Share(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0) {
        return {};
    }
    return QString::number(100.0 * static_cast<double>(part) / static_cast<double>(whole), 'f', 1) +
           QStringLiteral(" %");
}

}  // namespace

RateChart::RateChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rateChart"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// update() only schedules a paint, so several changes in a row can end in one repaint. An
// unchanged history asks for none.
void RateChart::SetRates(std::vector<std::uint64_t> perSecond) {
    if (perSecond != m_rates) {
        m_rates = std::move(perSecond);
        update();
    }
}

// Tries 1, 2, 5, 10, 20, 50 and so on, and takes the first value that reaches the peak and is at
// least 10. A peak of 230 gives 500; a peak of 0 gives 10. The floor of 10 keeps the result above
// zero, which paintEvent needs because it divides by it.
std::uint64_t RateChart::ScaleTop() const {
    const std::uint64_t peak =
        m_rates.empty() ? 0 : *std::max_element(m_rates.begin(), m_rates.end());
    for (std::uint64_t decade = 1;; decade *= 10) {
        for (const std::uint64_t step : {1u, 2u, 5u}) {
            if (step * decade >= peak && step * decade >= 10) {
                return step * decade;
            }
        }
        // Reached with decade at 10^18, whose largest step, 5 * 10^18, still fits in 64 bits; the
        // steps of the next decade would not. A peak above that becomes its own top.
        if (decade > UINT64_MAX / 100) {
            return peak;
        }
    }
}

// Paints from back to front: background, captions, grid and frame, then the rates. Qt calls it at
// any time, also before the first SetRates, so it has to cope with an empty history.
void RateChart::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // Off for the grid and frame, so that one-pixel lines stay sharp; it is switched on for the
    // area further down.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPalette& colours = palette();
    painter.fillRect(rect(), colours.base());

    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const QString top = Number(ScaleTop());
    // The left margin grows with the digits of the scale's top, so that the label fits beside the
    // plot.
    const int left = metrics.horizontalAdvance(top) + 6;
    // At least one pixel each way, so that a widget smaller than its captions still gives a valid
    // rectangle. At a width of 440 and a left margin of 30, the plot is 406 wide and leaves 4 free
    // at the right.
    const QRect plot(left, lineHeight + 2, std::max(1, width() - left - 4),
                     std::max(1, height() - lineHeight - 6));

    painter.setPen(colours.color(QPalette::Text));
    // The rates run from oldest to newest, so the last one is the current rate.
    const std::uint64_t now = m_rates.empty() ? 0 : m_rates.back();
    const std::uint64_t peak =
        m_rates.empty() ? 0 : *std::max_element(m_rates.begin(), m_rates.end());
    painter.drawText(QRect(left, 0, plot.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Messages per second, last 10 minutes"));
    painter.drawText(QRect(left, 0, plot.width(), lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("now %1/s, peak %2/s").arg(Number(now), Number(peak)));
    // Moved up by half a line, so that the number is centred on the grid line it names. The 0
    // below is placed the same way.
    painter.drawText(QRect(0, plot.top() - lineHeight / 2, left - 4, lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, top);
    painter.drawText(QRect(0, plot.bottom() - lineHeight / 2, left - 4, lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));

    QColor grid = colours.color(QPalette::Mid);
    painter.setPen(QPen(grid, 1, Qt::DotLine));
    painter.drawLine(plot.left(), plot.top(), plot.right(), plot.top());
    painter.drawLine(plot.left(), plot.center().y(), plot.right(), plot.center().y());
    painter.setPen(QPen(grid, 1));
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's size; the
    // adjustment keeps the frame inside the plot.
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    if (m_rates.empty()) {
        return;
    }
    // Each second has a fixed place, the newest at the right edge, so the chart moves left by
    // one place a second whatever its width.
    const double step = static_cast<double>(plot.width()) /
                        static_cast<double>(runtime::ServerStatus::kRateSeconds);
    // Pixels per message. With a plot 100 high and a top of 500 it is 0.2, so a rate of 230 rises
    // 46 pixels.
    const double scale = static_cast<double>(plot.height()) / static_cast<double>(ScaleTop());
    // QRect::right() is the last pixel inside, not the edge, so one is added. The same holds for
    // bottom() below.
    const double right = plot.right() + 1.0;
    // A short history fills only the right part of the plot; of one that is too long, the newest
    // rates are used.
    const std::size_t count = std::min(m_rates.size(), runtime::ServerStatus::kRateSeconds);
    QPainterPath area;
    const double firstX = right - static_cast<double>(count) * step;
    area.moveTo(firstX, plot.bottom() + 1.0);
    for (std::size_t i = 0; i < count; ++i) {
        // Skips the oldest surplus rates: with 5 rates and a count of 3 it reads indexes 2, 3 and
        // 4.
        const std::uint64_t rate = m_rates[m_rates.size() - count + i];
        const double x = firstX + static_cast<double>(i) * step;
        // y grows downwards, so the height is taken off the base line, and a rate of 0 lies on it.
        const double y = plot.bottom() + 1.0 - static_cast<double>(rate) * scale;
        // Two points at one height make a flat bar a step wide; the next bar's first point draws
        // the upright between them.
        area.lineTo(x, y);
        area.lineTo(x + step, y);
    }
    area.lineTo(right, plot.bottom() + 1.0);
    area.closeSubpath();
    QColor fill = colours.color(QPalette::Highlight);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(fill, 1));
    // Only after the pen has taken the colour: the outline stays opaque, while the grid shows
    // through the fill.
    fill.setAlpha(110);
    painter.setBrush(fill);
    // The outline runs along the plot's edges, and half its width would spill over them.
    painter.setClipRect(plot);
    painter.drawPath(area);
}

StatusPanel::StatusPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(3);

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("lblServerState"));
    // Ignored sideways: the text's length sets no minimum width, so a long status line cannot
    // force the window wider. The tool tips set in Show help where a text is cut off.
    m_state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("lblCounters"));
    m_counters->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_chart = new RateChart(this);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabStatus"));
    m_tabs->setDocumentMode(true);
    m_senders = MakeList(QStringLiteral("lstSenders"),
                         {QStringLiteral("Busiest sender"), QStringLiteral("Messages")}, m_tabs);
    m_severities = MakeList(
        QStringLiteral("lstSeverities"),
        {QStringLiteral("Severity"), QStringLiteral("Messages"), QStringLiteral("Share")}, m_tabs);
    m_rules =
        MakeList(QStringLiteral("lstRules"),
                 {QStringLiteral("Index"), QStringLiteral("Active"), QStringLiteral("Rule"),
                  QStringLiteral("Hits"), QStringLiteral("Failed"), QStringLiteral("Last hit")},
                 m_tabs);
    m_databases = MakeList(
        QStringLiteral("lstDatabases"),
        {QStringLiteral("Database"), QStringLiteral("Queued"), QStringLiteral("Spooled")}, m_tabs);
    m_monitors =
        MakeList(QStringLiteral("lstMonitors"),
                 {QStringLiteral("Directory"), QStringLiteral("State"), QStringLiteral("Files"),
                  QStringLiteral("Lines"), QStringLiteral("Problem")},
                 m_tabs);
    m_tabs->addTab(m_senders, QStringLiteral("Senders"));
    m_tabs->addTab(m_severities, QStringLiteral("Severities"));
    m_tabs->addTab(m_rules, QStringLiteral("Rules"));
    m_tabs->addTab(m_databases, QStringLiteral("Databases"));
    m_tabs->addTab(m_monitors, QStringLiteral("Monitors"));

    layout->addWidget(m_state);
    layout->addWidget(m_counters);
    // Spare height goes to the chart and the tabs at 2 to 3, so of 500 pixels the chart gets about
    // 200.
    layout->addWidget(m_chart, 2);
    layout->addWidget(m_tabs, 3);
}

void StatusPanel::Show(const runtime::ServerStatus& status) {
    QString state =
        status.ServerActive ? QStringLiteral("Server listening") : QStringLiteral("Server stopped");
    if (!status.StatusLine.empty()) {
        state += QStringLiteral(": ") + ToQString(status.StatusLine);
    }
    m_state->setText(state);
    m_state->setToolTip(ToQString(status.StatusLine));
    const runtime::ServerCounters& counters = status.Counters;
    // This form of arg replaces the markers in one pass, so a percent sign inside an inserted
    // text, such as a protocol name below, is not taken for a marker.
    QString countersText = QStringLiteral("Received %1, too long %2, dropped by the kernel %3")
                               .arg(Number(counters.Received), Number(counters.DroppedTooLong),
                                    Number(counters.DroppedByKernel));
    for (const runtime::ListenerCounters& listener : counters.Listeners) {
        countersText += QStringLiteral("; %1 %2: %3 received, %4 connections")
                            .arg(ToQString(listener.Protocol), QString::number(listener.Port),
                                 Number(listener.Received), Number(listener.ConnectionsOpen));
    }
    m_counters->setText(countersText);
    m_counters->setToolTip(ToQString(counters.Text("\n")));
    m_chart->SetRates(status.RatePerSecond);

    std::vector<QStringList> rows;
    for (const runtime::SenderCount& sender : status.BusiestSenders) {
        rows.push_back({ToQString(sender.Peer), Number(sender.Messages)});
    }
    Fill(m_senders, rows, 1, 2);

    rows.clear();
    // Summed up before any row is built, because each share needs the whole.
    std::uint64_t total = 0;
    for (const std::uint64_t count : status.Severities) {
        total += count;
    }
    // The index is the numeric severity code, shown in front of the name. Severities with no
    // messages keep their row, so rows do not jump between refreshes.
    for (std::size_t code = 0; code < status.Severities.size(); ++code) {
        const std::string_view name =
            syslog::SeverityName(syslog::CodeToSeverity(static_cast<int>(code)));
        rows.push_back({QString::number(code) + QStringLiteral(" ") +
                            QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                        Number(status.Severities[code]), Share(status.Severities[code], total)});
    }
    Fill(m_severities, rows, 1, 3);

    rows.clear();
    for (const runtime::RuleStatus& rule : status.Rules) {
        rows.push_back({QString::number(rule.Index),
                        rule.Active ? QStringLiteral("yes") : QStringLiteral("no"),
                        ToQString(rule.Summary), Number(rule.Matched), Number(rule.Failed),
                        ToQString(LastHitText(rule.LastHitMs))});
    }
    // The end is exclusive: columns 3 and 4, Hits and Failed, are right-aligned, while Index stays
    // at the left.
    Fill(m_rules, rows, 3, 5);

    rows.clear();
    for (const runtime::DatabaseBacklog& database : counters.Databases) {
        rows.push_back(
            {ToQString(database.Destination), Number(database.Queued), Number(database.Spooled)});
    }
    Fill(m_databases, rows, 1, 3);

    rows.clear();
    for (const runtime::MonitorStatus& monitor : status.Monitors) {
        // Running is asked first, so a running monitor shows as running whatever Active says; "not
        // running" means active but not at work.
        const QString state = monitor.Running  ? QStringLiteral("running")
                              : monitor.Active ? QStringLiteral("not running")
                                               : QStringLiteral("inactive");
        rows.push_back({ToQString(monitor.Directory), state, Number(monitor.FilesExported),
                        Number(monitor.LinesExported), ToQString(monitor.LastError)});
    }
    Fill(m_monitors, rows, 2, 4);
}

}  // namespace corvane::ui::qt
