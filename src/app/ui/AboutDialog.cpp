/*
 * Builds the about window from a painted banner, the version text held by the core and three bold
 * headings with indented entries. The constructor makes each widget a child of the dialog, so Qt
 * deletes them together, and then stacks them in display order. showAbout creates, centres and
 * runs such a dialog in one blocking call, while a caller that wants no nested event loop can
 * construct the dialog and open it itself.
 */
#include "app/ui/AboutDialog.h"

#include "app/AppCore.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qv::ui {

namespace {

// The accessible name is a copy of the text taken at creation; a later setText on the label would
// not change it.
QLabel *makeLabel(const QString &name, const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAccessibleName(text);
    return label;
}

// The banner is drawn rather than shipped, so the window needs no files.
QPixmap bannerPixmap(const QSize &size)
{
    // A new pixmap has undefined content, so the opaque gradient has to cover the whole rectangle
    // before anything else is drawn.
    QPixmap pixmap(size);
    QPainter painter(&pixmap);
    QLinearGradient gradient(0, 0, size.width(), 0);
    gradient.setColorAt(0, QColor(0x1f, 0x5f, 0x8b));
    gradient.setColorAt(1, QColor(0x4a, 0xa3, 0xdf));
    painter.fillRect(pixmap.rect(), gradient);
    const QIcon icon = QApplication::windowIcon();
    int textLeft = 16;
    if (!icon.isNull()) {
        // Leaves 8 pixels above and below the icon. For a height of 72 the side is 56, the icon
        // ends at 64 and the text starts at 76; without an icon the text starts at 16.
        const int side = size.height() - 16;
        icon.paint(&painter, QRect(8, 8, side, side));
        textLeft = side + 20;
    }
    QFont font = painter.font();
    font.setPointSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(textLeft, 0, size.width() - textLeft, size.height()), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Quorvalindex"));
    return pixmap;
}

} // namespace

AboutDialog::AboutDialog(AppCore &core, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QStringLiteral("About"));
    setModal(true);

    auto *banner = new QLabel(this);
    banner->setObjectName(QStringLiteral("aboutBanner"));
    banner->setAccessibleName(QStringLiteral("Quorvalindex"));
    banner->setPixmap(bannerPixmap(QSize(360, 72)));

    // The same text as the first panel of the status bar, read when the
    // window opens.
    m_version = makeLabel(QStringLiteral("versionLabel"), core.statusPanel(0), this);
    // Taken from the label itself, so the headings below, which reuse it, keep the same family and
    // size.
    QFont bold = m_version->font();
    bold.setBold(true);
    m_version->setFont(bold);

    auto *developers = makeLabel(QStringLiteral("developersLabel"), QStringLiteral("ผู้พัฒนา:"), this);
    auto *developerEntries = makeLabel(QStringLiteral("developersEntries"),
                                       QStringLiteral("Quorvalindex development team"), this);
    auto *contact = makeLabel(QStringLiteral("contactLabel"), QStringLiteral("ติดต่อเรา:"), this);
    auto *contactEntries = makeLabel(QStringLiteral("contactEntries"),
                                     QStringLiteral("The publisher of your script services"), this);
    auto *supporters = makeLabel(QStringLiteral("supportersLabel"), QStringLiteral("สนับสนุนโดย:"), this);
    auto *supporterEntries = makeLabel(QStringLiteral("supportersEntries"),
                                       QStringLiteral("The health units that use Quorvalindex"), this);
    for (QLabel *heading : {developers, contact, supporters})
        heading->setFont(bold);
    for (QLabel *entry : {developerEntries, contactEntries, supporterEntries})
        entry->setIndent(16);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setAccessibleName(ok->text());
    // Enter presses this button, which accepts and so closes the dialog.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(banner);
    layout->addWidget(m_version);
    layout->addSpacing(8);
    layout->addWidget(developers);
    layout->addWidget(developerEntries);
    layout->addWidget(contact);
    layout->addWidget(contactEntries);
    layout->addWidget(supporters);
    layout->addWidget(supporterEntries);
    layout->addSpacing(8);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    // A fixed border: the window keeps the size its content asks for.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutDialog::showAbout(AppCore &core, QWidget *parent)
{
    // Must live on the heap: with WA_DeleteOnClose the dialog deletes itself, so the pointer is
    // dead once exec has returned.
    auto *dialog = new AboutDialog(core, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The centring below needs the final size. On a 1920x1040 work area at 0,0 the centre is
    // 959,519; a 400x300 dialog has its own centre at 199,149 and so lands at 760,370.
    dialog->adjustSize();
    // Centred on the screen, not on the window that opened it.
    if (QScreen *screen = dialog->screen())
        dialog->move(screen->availableGeometry().center() - dialog->rect().center());
    dialog->exec();
}

} // namespace qv::ui
