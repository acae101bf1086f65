#pragma once

#include <QDialog>
#include <functional>

class QPrinter;
class QTextBrowser;

namespace qv {
class AppCore;

namespace ui {

// The user manual: Manual.rtf shown read-only, with printing.
class ManualWindow : public QDialog
{
    Q_OBJECT
public:
    static const QString NotFoundText;  // "Manual file not found!"
    static const QString PrintJobTitle; // "Quorvalindex Manual"

    explicit ManualWindow(AppCore &core, QWidget *parent = nullptr);
    // Reads the manual from the given file; an empty or missing path keeps
    // the not-found line.
    explicit ManualWindow(const QString &manualPath, QWidget *parent = nullptr);

    // Opens the window modally and destroys it when closed.
    static void showManual(AppCore &core, QWidget *parent);

    QTextBrowser *viewer() const { return m_viewer; }
    bool isManualLoaded() const { return m_loaded; }

    // Lets the user choose a printer; returns false when the user cancels.
    // Tests replace it to print into a PDF file without a dialog.
    std::function<bool(QPrinter &printer, QWidget *parent)> choosePrinter;

    // Prints the document under the print-job title.
    void print(QPrinter &printer);

private:
    void build();
    void load(const QString &path);
    void onPrint();

    QTextBrowser *m_viewer = nullptr;
    bool m_loaded = false;
};

} // namespace ui
} // namespace qv
