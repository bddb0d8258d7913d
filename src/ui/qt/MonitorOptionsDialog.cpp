/*
 * Builds a small fixed-size box around a single check box and returns its state. Ask is the whole
 * round trip: create, preset, run modally, read.
 */
#include "ui/qt/MonitorOptionsDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane::ui::qt {

namespace {
constexpr int kWidth = 246;
constexpr int kHeight = 82;
}  // namespace

// The hints ask for a title bar without a close button, so the dialog is left by its Close button
// or the keyboard.
TfrmMonOptions::TfrmMonOptions(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmMonOptions"));
    setWindowTitle(QStringLiteral("Monitor Options"));
    setModal(true);
    m_createEmpty = new QCheckBox(QStringLiteral("Create Empty file once data is processed"), this);
    m_createEmpty->setObjectName(QStringLiteral("chkCreateEmptyFile"));
    m_close = new QPushButton(QStringLiteral("&Close"), this);
    m_close->setObjectName(QStringLiteral("btnClose"));
    m_close->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_createEmpty);
    layout->addStretch();
    layout->addLayout(buttons);
    // The text decides the width where a font is wider than the box was drawn for.
    setMinimumSize(kWidth, kHeight);
    // A size hint of 300 gives a width of 300, one of 200 stays at 246. The result is then frozen.
    resize(std::max(kWidth, sizeHint().width()), kHeight);
    setFixedSize(size());
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmMonOptions::SetCreateEmptyFile(bool createEmpty) {
    m_createEmpty->setChecked(createEmpty);
}

bool TfrmMonOptions::CreateEmptyFile() const {
    return m_createEmpty->isChecked();
}

// The result of exec is ignored: there is no cancelling, and leaving with Escape also returns the
// box as it stands.
bool TfrmMonOptions::Ask(QWidget* parent, bool createEmpty) {
    TfrmMonOptions options(parent);
    options.SetCreateEmptyFile(createEmpty);
    options.exec();
    return options.CreateEmptyFile();
}

}  // namespace corvane::ui::qt
