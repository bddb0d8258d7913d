// The main window's client area: how the server is doing, from one runtime::ServerStatus value
// (the local runtime's report, or an attached service's). It never reaches a runtime itself.
// Main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "runtime/ServerStatus.h"

class QLabel;
class QTabWidget;
class QTreeWidget;

namespace corvane::ui::qt {

// Messages per second over the last ten minutes, painted as bars, newest at the right.
class RateChart final : public QWidget {
  public:
    explicit RateChart(QWidget* parent = nullptr);

    void SetRates(std::vector<std::uint64_t> perSecond);
    const std::vector<std::uint64_t>& Rates() const { return m_rates; }
    // The scale's top: the peak rounded up to 1, 2 or 5 times a power of ten.
    std::uint64_t ScaleTop() const;

    QSize sizeHint() const override { return {440, 110}; }
    QSize minimumSizeHint() const override { return {160, 60}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<std::uint64_t> m_rates;
};

class StatusPanel final : public QWidget {
  public:
    explicit StatusPanel(QWidget* parent = nullptr);

    // Shows the value; the lists keep their scroll positions where they can.
    void Show(const runtime::ServerStatus& status);

    RateChart* Chart() const { return m_chart; }

  private:
    QLabel* m_state = nullptr;
    QLabel* m_counters = nullptr;
    RateChart* m_chart = nullptr;
    QTabWidget* m_tabs = nullptr;
    QTreeWidget* m_senders = nullptr;
    QTreeWidget* m_severities = nullptr;
    QTreeWidget* m_rules = nullptr;
    QTreeWidget* m_databases = nullptr;
    QTreeWidget* m_monitors = nullptr;
};

}  // namespace corvane::ui::qt
