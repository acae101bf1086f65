/*
 * Runs the manual window and the about window against a temporary catalog folder and checks what a
 * user would see: texts, formatting, pictures, buttons and the printed result. Printing is driven
 * through the real Print button, but the printer choice is a replaceable callback, so a PDF file
 * stands in for a device and no dialog has to be answered. The manual must be in place before its
 * window is constructed, because the checks right after construction already expect its content.
 */
#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

#include "app/ui/AboutDialog.h"
#include "app/ui/ManualWindow.h"
#include "support/CatalogFolder.h"

using namespace qv;
using qv::test::CatalogFolder;

namespace {

QString shippedManual()
{
    // QV_SOURCE_DIR is joined to the path by literal concatenation, so the build has to define it
    // as a quoted string. The path points into the source tree, which must therefore be present
    // when the test runs.
    return QStringLiteral(QV_SOURCE_DIR "/packaging/Manual.rtf");
}

// Prints through the window's Print button into a PDF file; returns the
// job title the printer was given.
QString printToPdf(ui::ManualWindow &window, const QString &pdf)
{
    QString jobTitle;
    // The callback holds references to jobTitle and pdf, so it is meant to run during this call.
    // Calling this function again installs a new callback with new references.
    window.choosePrinter = [&](QPrinter &printer, QWidget *) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        jobTitle = printer.docName();
        return true;
    };
    QPushButton *print = window.findChild<QPushButton *>(QStringLiteral("printButton"));
    // Without the button nothing is clicked and the title stays empty, which makes the caller's
    // comparison fail instead of crashing on a null pointer.
    if (print)
        QTest::mouseClick(print, Qt::LeftButton);
    // The simulated click is delivered before mouseClick returns, so the title has been filled in
    // by now and callers can look at the PDF at once.
    return jobTitle;
}

// Compares the whole paragraph, not a part of it, and returns the first match. With no match the
// returned block is invalid, so callers test isValid() before using it.
QTextBlock blockWithText(const QTextDocument *document, const QString &text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        if (block.text() == text)
            return block;
    return {};
}

} // namespace

class ManualWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without Manual.rtf the window says so, and Print prints that line.
    void missingManualSaysSoAndPrints()
    {
        CatalogFolder fixture;
        ui::ManualWindow window(fixture.core());
        QCOMPARE(window.windowTitle(), QStringLiteral("Manual"));
        QCOMPARE(window.viewer()->toPlainText(), QStringLiteral("Manual file not found!"));
        QVERIFY(window.viewer()->isReadOnly());
        QCOMPARE(window.viewer()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(window.findChild<QPushButton *>(QStringLiteral("closeButton"))->isDefault());
        const QString pdf = fixture.folder().file(QStringLiteral("missing.pdf"));
        QCOMPARE(printToPdf(window, pdf), QStringLiteral("Quorvalindex Manual"));
        // QFileInfo reports size 0 for a file that does not exist, so this one check covers both a
        // missing and an empty PDF.
        QVERIFY(QFileInfo(pdf).size() > 0);
    }

    // The shipped manual from the application folder: Thai text decoded from
    // its code page, bold headings, bullet items; printed to PDF.
    void shippedManualIsShownAndPrinted()
    {
        CatalogFolder fixture;
        // QFile::copy does not overwrite, so this also fails if the folder already holds a
        // Manual.rtf.
        QVERIFY(QFile::copy(shippedManual(), fixture.folder().file(QStringLiteral("Manual.rtf"))));
        ui::ManualWindow window(fixture.core());
        QVERIFY(window.isManualLoaded());
        const QTextDocument *document = window.viewer()->document();
        const QString text = document->toPlainText();
        QVERIFY2(!text.contains(QStringLiteral("Manual file not found!")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("คู่มือการใช้งานโปรแกรม Quorvalindex")), qPrintable(text));
        // A replacement character would mark bytes that the code page decoder could not map, and a
        // leftover \' would be an RTF hex escape shown as plain text.
        QVERIFY(!text.contains(QChar(QChar::ReplacementCharacter)));
        QVERIFY(!text.contains(QLatin1String("\\'")));

        const QTextBlock heading = blockWithText(document, QStringLiteral("Getting started"));
        QVERIFY(heading.isValid());
        // Looks at the first fragment of the heading; weights heavier than Bold pass too.
        QVERIFY(heading.begin().fragment().charFormat().fontWeight() >= QFont::Bold);
        bool bulletItem = false;
        // Both conditions must hold for the same paragraph: a bullet character at its start and an
        // indented left margin. One such paragraph is enough.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            bulletItem = bulletItem || (block.text().startsWith(QChar(0x2022)) && block.blockFormat().leftMargin() > 0);
        QVERIFY(bulletItem);

        const QString pdf = fixture.folder().file(QStringLiteral("manual.pdf"));
        QCOMPARE(printToPdf(window, pdf), QStringLiteral("Quorvalindex Manual"));
        QVERIFY(QFileInfo(pdf).size() > 0);
    }

    // A PNG picture in the manual becomes an image of the document.
    void pictureIsShown()
    {
        // The pixel size matches the goal size in the RTF below, which is given in twips, 1440 to
        // the inch: at 96 dots per inch 180 twips are 12 pixels and 90 twips are 6.
        QImage image(12, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Manual.rtf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // RTF carries picture data as hex digits, two per byte, and the space after 90 ends the
        // last control word. The words touch the picture group on both sides, so any stray space
        // or paragraph would show in the text.
        file.write("{\\rtf1\\ansi before{\\pict\\pngblip\\picwgoal180\\pichgoal90 " + png.toHex() + "}after\\par}");
        // Closing flushes the data to disk, which has to happen before the window reads the path.
        file.close();

        ui::ManualWindow window(path);
        const QTextDocument *document = window.viewer()->document();
        // An inline image occupies one object replacement character in the plain text. With it
        // removed, exactly "beforeafter" must remain, so the final \par may not leave an extra
        // empty line.
        QCOMPARE(document->toPlainText().remove(QChar::ObjectReplacementCharacter), QStringLiteral("beforeafter"));
        const QVariant resource = document->resource(QTextDocument::ImageResource,
                                                     QUrl(QStringLiteral("rtf-image-1.png")));
        QVERIFY(resource.isValid());
        QCOMPARE(qvariant_cast<QImage>(resource).size(), QSize(12, 6));
    }

    // The about window shows the status bar's name and version.
    void aboutShowsTheStatusPanelText()
    {
        CatalogFolder fixture;
        ui::AboutDialog about(fixture.core());
        QCOMPARE(about.windowTitle(), QStringLiteral("About"));
        QLabel *version = about.findChild<QLabel *>(QStringLiteral("versionLabel"));
        QVERIFY(version);
        // Rules out an empty panel text, with which the comparison below would pass for an empty
        // label.
        QVERIFY(!fixture.core().statusPanel(0).isEmpty());
        QCOMPARE(version->text(), fixture.core().statusPanel(0));
        QVERIFY(version->font().bold());
        for (const char *heading : {"ผู้พัฒนา:", "ติดต่อเรา:", "สนับสนุนโดย:"}) {
            bool found = false;
            for (const QLabel *label : about.findChildren<QLabel *>())
                found = found || label->text() == QString::fromUtf8(heading);
            QVERIFY2(found, heading);
        }
        QPushButton *ok = about.findChild<QPushButton *>(QStringLiteral("okButton"));
        // The pointer is tested first, so a missing button fails here and is not dereferenced.
        QVERIFY(ok && ok->isDefault());
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(about.result(), int(QDialog::Accepted));
        QVERIFY(!about.isVisible());
    }
};

QTEST_MAIN(ManualWindowTest)
#include "ManualWindowTest.moc"
