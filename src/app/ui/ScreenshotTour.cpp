/*
 * Takes a series of window pictures one after the other and then ends the program with exit code
 * 0. The constructor queues the steps; next takes the first one out, its preparation calls ready
 * with a widget, save writes the picture, and a zero timer leads back to next. Waiting is done
 * with timers, so the windows keep painting in between. Each step has to call ready exactly once:
 * without the call the tour stands still, and a second call would start another step too early.
 */
#include "app/ui/ScreenshotTour.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <memory>

#include "app/AppCore.h"
#include "app/BatchRunner.h"
#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "app/ui/DesktopApp.h"
#include "app/ui/MainWindow.h"
#include "data/ui/SettingsDialog.h"
#include "run/ReportParams.h"

namespace qv::ui {

namespace {

// Time for a window to lay itself out, slide in or load its page.
constexpr int SettleMs = 800;

// Returns the first visible match, or nullptr, which save later reports as a skipped picture.
QWidget *visibleTopLevel(const std::function<bool(QWidget *)> &match)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && match(widget))
            return widget;
    return nullptr;
}

// Qt drops the pending work if context is destroyed before the time is up, so the captured
// pointers are not used after that.
void after(int ms, QObject *context, std::function<void()> work)
{
    QTimer::singleShot(ms, context, std::move(work));
}

} // namespace

void ScreenshotTour::start(DesktopSession &session, const QString &folder)
{
    new ScreenshotTour(session, folder); // ends the program, and itself with it
}

ScreenshotTour::ScreenshotTour(DesktopSession &session, const QString &folder)
    : QObject(&session), m_session(session), m_folder(folder)
{
    // Saving a picture does not create folders, so the target has to exist before the first step.
    QDir().mkpath(folder);
    AppCore &core = session.core();
    MainWindow &window = session.window();

    // The main window with a script shown and its result open.
    m_steps << Step{QStringLiteral("main-window.png"), [this, &core, &window](const Ready &ready) {
                        window.showAndRaise();
                        const QList<ScriptKey> keys = core.batch().allScriptKeys();
                        const QString wanted = qEnvironmentVariable("QUORVALINDEX_SCREENSHOT_SCRIPT");
                        // An empty list gives a default-made key instead of an out-of-range
                        // access. Without a match for the wanted id, the first key stays chosen.
                        ScriptKey key = keys.value(0);
                        for (const ScriptKey &k : keys)
                            if (k.id == wanted)
                                key = k;
                        const QString year = qEnvironmentVariable("QUORVALINDEX_SCREENSHOT_YEAR");
                        if (!year.isEmpty())
                            core.params().setSelectedIndex(int(core.params().years().indexOf(year)));
                        // The order matters: the script is selected before it is started, and the
                        // first failure skips the rest. The window is then pictured as it is,
                        // because no finished run can be waited for.
                        if (key.isNull() || !core.browser().select(key) || !core.runs().start(key)) {
                            after(SettleMs, this, [ready, &window] { ready(&window); });
                            return;
                        }
                        // The handler has to disconnect itself, but its connection is known only
                        // after connect returns, so both share it through a pointer. Without the
                        // disconnect, a later run would call ready again.
                        auto connection = std::make_shared<QMetaObject::Connection>();
                        *connection = connect(&core.runs(), &RunController::runFinished, this,
                                              [this, ready, connection, &window] {
                                                  disconnect(*connection);
                                                  after(SettleMs, this, [ready, &window] { ready(&window); });
                                              });
                    }};

    m_steps << Step{QStringLiteral("settings.png"), [this, &window](const Ready &ready) {
                        window.openSettings();
                        after(SettleMs, this, [ready] {
                            // The dialog is looked up by type among the visible windows; if it did
                            // not open, ready gets nullptr and the picture is skipped.
                            QWidget *dialog = visibleTopLevel(
                                [](QWidget *w) { return qobject_cast<SettingsDialog *>(w) != nullptr; });
                            // ready grabs the picture before it returns, so the dialog can be
                            // closed right after it.
                            ready(dialog);
                            if (dialog)
                                dialog->close();
                        });
                    }};

    m_steps << Step{QStringLiteral("alert.png"), [this, &core, &window](const Ready &ready) {
                        core.notifier().alert(QStringLiteral("Quorvalindex"), QStringLiteral("ส่งข้อมูลเรียบร้อยแล้ว"), 0);
                        // Twice the usual wait, 1600 ms, before the alert is looked for.
                        after(SettleMs * 2, this, [ready, &window] {
                            // The alert is recognised by "alert" in its class or object name, in
                            // upper or lower case. The main window is excluded, so it cannot be
                            // taken for the alert.
                            ready(visibleTopLevel([&window](QWidget *w) {
                                return w != &window
                                    && (QString::fromLatin1(w->metaObject()->className())
                                            .contains(QLatin1String("Alert"), Qt::CaseInsensitive)
                                        || w->objectName().contains(QLatin1String("alert"), Qt::CaseInsensitive));
                            }));
                        });
                    }};

    // The first step waits for the event loop, so the constructor returns before any window is
    // touched.
    after(SettleMs, this, [this] { next(); });
}

void ScreenshotTour::next()
{
    if (m_steps.isEmpty()) {
        QCoreApplication::exit(0);
        return;
    }
    // The step is moved out of the list before it runs, so the list being empty means that all
    // pictures have been dealt with.
    const Step step = m_steps.takeFirst();
    step.prepare([this, fileName = step.fileName](QWidget *widget) {
        save(fileName, widget);
        // Going through the event loop lets the code after ready finish first, such as closing the
        // settings dialog, before the next step opens something.
        QTimer::singleShot(0, this, [this] { next(); });
    });
}

// A missing widget or a failed write is only reported; the tour goes on and the exit code stays 0.
void ScreenshotTour::save(const QString &fileName, QWidget *widget)
{
    const QString path = QDir(m_folder).filePath(fileName);
    if (!widget) {
        std::printf("screenshot %s: nothing to show, skipped\n", qUtf8Printable(fileName));
    } else if (widget->grab().save(path)) {
        std::printf("screenshot written: %s\n", qUtf8Printable(QDir::toNativeSeparators(path)));
    } else {
        std::printf("screenshot %s could not be written\n", qUtf8Printable(path));
    }
    // Redirected output is usually buffered; flushing makes each result visible at once.
    std::fflush(stdout);
}

} // namespace qv::ui
