/*
 * Runs a database test on a worker thread and shows its progress in a modal dialog. The worker
 * touches no widget: it posts copies of the reports to the dialog's event queue, and Report
 * applies them on the GUI thread to m_form, from which ShowForm updates the pictures and the
 * status. Because the form and the running flag are used on the GUI thread alone, they need no
 * lock. Closing is held back until the last report has been handled.
 */
#include "ui/qt/DatabaseTestDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt/QtText.h"

namespace corvane::ui::qt {

namespace {

constexpr int kImageSize = 16;

// The image list: a grey ring (not done), a green tick (success), a red cross (failure).
QPixmap Picture(DatabaseTestImage image) {
    QPixmap pixmap(kImageSize, kImageSize);
    // A new pixmap has undefined contents; the transparent fill lets the dialog show through
    // around the disc.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(1, 1, kImageSize - 2, kImageSize - 2);
    switch (image) {
        case TestImageNotDone:
            painter.setPen(QPen(QColor(150, 150, 150), 2));
            // The pen is 2 wide and centred on the outline. Shrinking the 1 to 15 square to 2 to
            // 14 makes the stroke end at 1 and 15, the same edge as the filled discs.
            painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
            break;
        case TestImageSuccess:
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(30, 150, 50));
            painter.drawEllipse(disc);
            painter.setPen(QPen(Qt::white, 2));
            painter.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
            break;
        case TestImageFailure:
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(200, 40, 40));
            painter.drawEllipse(disc);
            painter.setPen(QPen(Qt::white, 2));
            painter.drawLine(QPointF(5, 5), QPointF(11, 11));
            painter.drawLine(QPointF(11, 5), QPointF(5, 11));
            break;
    }
    return pixmap;
}

}  // namespace

TfrmDBTest::TfrmDBTest(std::function<void()> clearStatus, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_clearStatus(std::move(clearStatus)) {
    setObjectName(QStringLiteral("frmDBTest"));
    setWindowTitle(QString::fromUtf8(kDatabaseTestCaption));
    setModal(true);

    auto* steps = new QGridLayout;
    // Object names and the form count steps from 1, the arrays and grid rows from 0: step 1 is
    // "Image1" at index 0.
    for (int i = 0; i < runtime::kDatabaseTestSteps; ++i) {
        auto* image = new QLabel(this);
        image->setObjectName(QStringLiteral("Image%1").arg(i + 1));
        image->setFixedSize(kImageSize, kImageSize);
        m_images[static_cast<std::size_t>(i)] = image;
        auto* label =
            new QLabel(ToQString(kDatabaseTestStepLabels[static_cast<std::size_t>(i)]), this);
        label->setObjectName(QStringLiteral("lblStep%1").arg(i + 1));
        steps->addWidget(image, i, 0);
        steps->addWidget(label, i, 1);
    }
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);
    m_status->setFixedWidth(360);
    // Reserves four lines, so that the fixed-size dialog does not change its height for shorter
    // texts.
    m_status->setMinimumHeight(m_status->fontMetrics().lineSpacing() * 4);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("btnClose"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(steps);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_close, &QPushButton::clicked, this, [this] { CloseClicked(); });
    ShowForm();
}

void TfrmDBTest::ShowForm() {
    for (int step = 1; step <= runtime::kDatabaseTestSteps; ++step) {
        QLabel* image = m_images[static_cast<std::size_t>(step - 1)];
        const DatabaseTestImage picture = m_form.Image(step);
        // A picture is drawn again only when it changes. An unset property reads as 0, which
        // equals "not done", so the test for a null pixmap is what gets the first ring drawn.
        if (image->property("picture").toInt() != picture || image->pixmap().isNull()) {
            image->setPixmap(Picture(picture));
            image->setProperty("picture", static_cast<int>(picture));
        }
    }
    m_status->setText(ToQString(m_form.StatusText()));
}

// The worker posts to this object, so it must end before the object goes. Reports still queued by
// then are discarded by Qt along with their receiver.
TfrmDBTest::~TfrmDBTest() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void TfrmDBTest::Start(runtime::DatabaseTools& databases, int databaseType,
                       const runtime::DatabaseLogin& login) {
    m_running = true;
    m_close->setEnabled(false);
    // The login is copied into the thread, but databases is held by reference and must outlive the
    // test.
    m_worker = std::jthread([this, &databases, databaseType, login] {
        const runtime::DatabaseTestReport last =
            databases.RunTest(databaseType, login, [this](const runtime::DatabaseTestReport& r) {
                QMetaObject::invokeMethod(
                    this, [this, r] { Report(r, false); }, Qt::QueuedConnection);
            });
        // Posted after the step reports from the same thread to the same receiver, so it arrives
        // after them, and only then is "&Close" enabled.
        QMetaObject::invokeMethod(
            this, [this, last] { Report(last, true); }, Qt::QueuedConnection);
    });
}

void TfrmDBTest::Report(const runtime::DatabaseTestReport& report, bool last) {
    m_form.Show(report);
    ShowForm();
    if (last) {
        m_running = false;
        m_close->setEnabled(true);
        m_close->setFocus();
    }
}

// Escape and a close request from the window system end up here and are ignored while the test
// runs.
void TfrmDBTest::reject() {
    if (!m_running) {
        CloseClicked();
    }
}

void TfrmDBTest::CloseClicked() {
    if (m_clearStatus) {
        m_clearStatus();
    }
    // Calls the base class by name: the override above would lead straight back here and never
    // end.
    QDialog::reject();
}

void RunDatabaseTest(QWidget* parent, runtime::DatabaseTools& databases, int databaseType,
                     const runtime::DatabaseLogin& login,
                     const std::function<void()>& clearStatus) {
    TfrmDBTest dialog(clearStatus, parent);
    // Started before exec, whose event loop then delivers the queued reports. The dialog's
    // destructor joins the worker before this function returns.
    dialog.Start(databases, databaseType, login);
    dialog.exec();
}

}  // namespace corvane::ui::qt
