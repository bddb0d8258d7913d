/*
 * Builds a modal dialog once, in its constructor: a heading, a grid of captioned rows and an OK
 * button that closes it. Two of the rows are links made by one helper, which leaves opening them
 * to Qt, so no slot handles a click. The README link is settled during construction by looking for
 * an installed copy first. Only the label with the system's text is kept as a member, because it
 * is read back later.
 */
#include "ui/qt/AboutBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/AboutText.h"
#include "ui/qt/QtText.h"

#ifndef CORVANE_README_URL
// Used when the build passes no value of its own, and then only if no installed README is found.
#define CORVANE_README_URL "https://localhost/corvane/README.md"
#endif

namespace corvane::ui::qt {

namespace {

// The maker's address, as the package names its contact.
constexpr const char* kMakerMail = "corvane@localhost";

// The project's README: the installed one beside the program, else the one it was built from.
QString ReadmeUrl() {
    // Relative to the program's directory: a program in /usr/bin looks for
    // /usr/share/doc/corvane/README.md.
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/corvane/README.md");
    if (QFileInfo::exists(installed)) {
        // The canonical path drops the ".." and follows symbolic links. It is empty for a missing
        // file, so the test for existence has to come first.
        return QUrl::fromLocalFile(QFileInfo(installed).canonicalFilePath()).toString();
    }
    return QString::fromUtf8(CORVANE_README_URL);
}

// The label is rich text, so address and text are escaped before they go into the markup. Both go
// through one arg() call, which fills the places in a single pass; with chained calls a "%20" in
// an address would be taken for a place to fill.
QLabel* LinkLabel(QWidget* parent, const QString& url, const QString& text, const char* name) {
    auto* label = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#0000ff\">%2</a>")
                                 .arg(url.toHtmlEscaped(), text.toHtmlEscaped()),
                             parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(true);
    return label;
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About Corvane"));
    setModal(true);

    auto* heading = new QLabel(QStringLiteral("Corvane"), this);
    heading->setObjectName(QStringLiteral("lblHeading"));
    heading->setAlignment(Qt::AlignCenter);
    QFont big = heading->font();
    big.setBold(true);
    // Twice the default size: 9 points become 18.
    big.setPointSizeF(big.pointSizeF() * 2.0);
    heading->setFont(big);

    auto* version = new QLabel(ToQString(kAboutVersion), this);
    version->setObjectName(QStringLiteral("lblVersion"));
    const QString mail = QString::fromUtf8(kMakerMail);
    QLabel* email = LinkLabel(this, QStringLiteral("mailto:") + mail, mail, "lblEmail");
    const QString readme = ReadmeUrl();
    QLabel* web = LinkLabel(this, readme, QStringLiteral("Corvane README"), "lblWeb");
    web->setToolTip(readme);
    m_os = new QLabel(ToQString(OperatingSystemText()), this);
    m_os->setObjectName(QStringLiteral("lblOS"));
    QFont bold = m_os->font();
    bold.setBold(true);
    m_os->setFont(bold);

    auto* ok = new QPushButton(QStringLiteral("&OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout;
    const std::pair<const char*, QWidget*> rows[] = {
        {"Version:", version}, {"Email :", email}, {"Web :", web}, {"OS :", m_os}};
    int row = 0;
    for (const auto& [caption, value] : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(caption), this), row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(grid);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // The dialog keeps the size its contents ask for and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TfrmAbout::OsText() const {
    return m_os->text();
}

}  // namespace corvane::ui::qt
