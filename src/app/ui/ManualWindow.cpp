/*
 * Shows a manual as a modal dialog: an RTF file is converted to HTML, put into a text browser
 * together with its pictures, and can be printed from there. Both constructors end in the one that
 * takes a path, which calls build and then load; build has to come first because it creates the
 * viewer that load fills. The viewer starts out with the not-found line, so load can give up by
 * simply returning. Printing uses the viewer's own document, so paper and screen show the same
 * content.
 */
#include "app/ui/ManualWindow.h"

#include "app/AppCore.h"
#include "app/ManualFile.h"
#include "util/RtfToHtml.h"

#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPushButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#ifdef QV_HAVE_PRINT_SUPPORT
#include <QPrintDialog>
#include <QPrinter>
#endif

namespace qv::ui {

const QString ManualWindow::NotFoundText = QStringLiteral("Manual file not found!");
const QString ManualWindow::PrintJobTitle = QStringLiteral("Quorvalindex Manual");

ManualWindow::ManualWindow(AppCore &core, QWidget *parent)
    : ManualWindow(manualFilePath(core.appDir(), QCoreApplication::applicationDirPath()), parent)
{}

ManualWindow::ManualWindow(const QString &manualPath, QWidget *parent) : QDialog(parent)
{
    build();
    load(manualPath);
}

void ManualWindow::showManual(AppCore &core, QWidget *parent)
{
    auto *window = new ManualWindow(core, parent);
    // exec blocks until the dialog is closed and the attribute then deletes it, so the pointer
    // must not be used after exec.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->exec();
}

void ManualWindow::build()
{
    setObjectName(QStringLiteral("manualWindow"));
    setWindowTitle(QStringLiteral("Manual"));
    setSizeGripEnabled(true);
    setModal(true);
    resize(720, 560);

    m_viewer = new QTextBrowser(this);
    m_viewer->setObjectName(QStringLiteral("manualViewer"));
    m_viewer->setAccessibleName(QStringLiteral("Manual"));
    m_viewer->setReadOnly(true);
    // A clicked link must not navigate, or its target would take the place of the manual in the
    // viewer.
    m_viewer->setOpenLinks(false);
    m_viewer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_viewer->setPlainText(NotFoundText);

    auto *printButton = new QPushButton(QStringLiteral("Print"), this);
    printButton->setObjectName(QStringLiteral("printButton"));
    printButton->setAccessibleName(printButton->text());
    // An auto-default button becomes the default when it gets the focus; switching that off keeps
    // Enter on Close.
    printButton->setAutoDefault(false);
    auto *closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setAccessibleName(closeButton->text());
    closeButton->setDefault(true);
#ifndef QV_HAVE_PRINT_SUPPORT
    printButton->setEnabled(false);
#endif
    connect(printButton, &QPushButton::clicked, this, &ManualWindow::onPrint);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(printButton);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_viewer);
    layout->addLayout(buttons);

#ifdef QV_HAVE_PRINT_SUPPORT
    // Set during construction, so a replacement assigned to the finished window stays in force.
    choosePrinter = [](QPrinter &printer, QWidget *parentWidget) {
        QPrintDialog dialog(&printer, parentWidget);
        return dialog.exec() == QDialog::Accepted;
    };
#endif
}

void ManualWindow::load(const QString &path)
{
    // An early return leaves the not-found line in place and m_loaded false.
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const RtfHtml manual = rtfToHtml(file.readAll());
    auto *document = m_viewer->document();
    m_viewer->setHtml(manual.html);
    // Pictures are registered after the text, which clears the document's
    // resources, and the layout is then redone with their real sizes.
    for (auto it = manual.images.cbegin(); it != manual.images.cend(); ++it) {
        // The format is detected from the bytes; a picture that cannot be decoded gives a null
        // image and is left out, while the text still shows.
        const QImage image = QImage::fromData(it.value());
        if (!image.isNull())
            document->addResource(QTextDocument::ImageResource, QUrl(it.key()), image);
    }
    if (!manual.images.isEmpty())
        document->markContentsDirty(0, document->characterCount());
    m_loaded = true;
}

void ManualWindow::print(QPrinter &printer)
{
#ifdef QV_HAVE_PRINT_SUPPORT
    printer.setDocName(PrintJobTitle);
    m_viewer->document()->print(&printer);
#else
    Q_UNUSED(printer);
#endif
}

void ManualWindow::onPrint()
{
#ifdef QV_HAVE_PRINT_SUPPORT
    QPrinter printer(QPrinter::HighResolution);
    // print sets the same title again because it can also be called directly with another printer.
    // An empty choosePrinter counts as a cancelled choice.
    printer.setDocName(PrintJobTitle);
    if (choosePrinter && choosePrinter(printer, this))
        print(printer);
#endif
}

} // namespace qv::ui
