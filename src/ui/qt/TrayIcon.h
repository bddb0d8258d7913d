// Notification-area icons. The desktop uses QSystemTrayIcon; tests put a stand-in in its place,
// since the offscreen platform has no notification area.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace corvane::ui::qt {

class TrayIcon : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // Puts the icon into the notification area with its tip. False when no notification area
    // takes it: the caller then keeps its window on screen.
    virtual bool Add(const QIcon& icon, const QString& tip) = 0;
    virtual void Remove() = 0;
    virtual bool Shown() const = 0;
    // The menu that the right button opens; the caller owns it.
    virtual void SetMenu(QMenu* menu) = 0;

  Q_SIGNALS:
    void DoubleClicked();
};

// The notification area: whether there is one, and its icons.
class TraySystem {
  public:
    virtual ~TraySystem() = default;
    virtual bool Available() const = 0;
    // id: the icon's number (99 for the main window, the window id of a logger window).
    virtual std::unique_ptr<TrayIcon> CreateIcon(int id, QObject* parent) = 0;
};

class SystemTrayIcon final : public TrayIcon {
    Q_OBJECT
  public:
    explicit SystemTrayIcon(QObject* parent);
    bool Add(const QIcon& icon, const QString& tip) override;
    void Remove() override;
    bool Shown() const override;
    void SetMenu(QMenu* menu) override;

  private:
    QSystemTrayIcon* m_icon;
};

class QtTraySystem final : public TraySystem {
  public:
    bool Available() const override;
    std::unique_ptr<TrayIcon> CreateIcon(int id, QObject* parent) override;
};

}  // namespace corvane::ui::qt
