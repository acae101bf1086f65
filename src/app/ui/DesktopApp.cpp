#include "app/ui/DesktopApp.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSessionManager>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

#include "app/AppCore.h"
#include "app/AppFolder.h"
#include "app/CommandLine.h"
#include "app/InstanceClient.h"
#include "app/InstanceServer.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MessageBoxes.h"
#include "app/ui/ScreenshotTour.h"
#include "app/update/UpdateCheck.h"
#include "platform/AutoStartTexts.h"
#include "platform/FolderLock.h"
#include "platform/Platform.h"
#include "platform/SingleInstance.h"
#include "util/Clock.h"
#include "util/Error.h"
#include "util/StartupMark.h"

namespace qv::ui {

std::optional<DesktopRequest> desktopRequestFor(const QStringList &arguments)
{
    DesktopRequest request;
    QStringList rest = arguments.mid(1);
    const qsizetype home = rest.indexOf(QStringLiteral("--home"));
    if (home >= 0) {
        if (home + 1 >= rest.size())
            return std::nullopt; // the command line says what is missing
        request.home = rest.at(home + 1);
        rest.remove(home, 2);
    }
    if (rest.isEmpty())
        return request;
    if (rest == QStringList{QString::fromLatin1(autostarttexts::HiddenStartArgument)}) {
        request.hidden = true;
        return request;
    }
    return std::nullopt;
}

QString interfaceFontFamily()
{
    const QStringList families = QFontDatabase::families();
    if (families.contains(QStringLiteral("Tahoma")))
        return QStringLiteral("Tahoma");
    // fonts-thai-tlwg on Debian; Leelawadee and Noto where those are installed.
    const QStringList thai = QFontDatabase::families(QFontDatabase::Thai);
    for (const char *preferred : {"Loma", "Garuda", "Tlwg Typo", "Leelawadee UI", "Noto Sans Thai", "Norasi"})
        if (thai.contains(QString::fromLatin1(preferred)))
            return QString::fromLatin1(preferred);
    return thai.value(0);
}

DesktopSession::DesktopSession(const Clock &clock, const Options &options, QObject *parent)
    : QObject(parent), m_options(options)
{
    AppCore::Options coreOptions;
    coreOptions.appDir = options.appDir;
    coreOptions.exeName = options.exeName;
    coreOptions.keyFolder = options.keyFolder;
    coreOptions.holdsFolder = options.holdsFolder;
    m_core = std::make_unique<AppCore>(clock, coreOptions);
    MainWindow::Options windowOptions;
    windowOptions.layoutPath = m_core->appDir() + QStringLiteral("layout.ini");
    windowOptions.programPath = options.programPath;
    windowOptions.tray = options.tray;
    m_window = std::make_unique<MainWindow>(*m_core, windowOptions);
    connect(m_window.get(), &MainWindow::exitRequested, this, &DesktopSession::exitRequested);
}

DesktopSession::~DesktopSession()
{
    // The window's views and handed-over commands refer to the core: they go first.
    m_instanceServer.reset();
    m_window.reset();
    m_core.reset();
}

void DesktopSession::start()
{
    m_window->restoreLayout();
    QStringList arguments;
    if (m_options.hidden)
        arguments << QString::fromLatin1(autostarttexts::HiddenStartArgument);
    try {
        m_core->start(arguments);
    } catch (const Error &e) {
        // The window opens with what was loaded so far.
        messageBoxes::inform(m_window.get(), {QMessageBox::Critical, QStringLiteral("Quorvalindex"), e.message()});
    }
    m_window->restoreYearAndPanels();
    if (!m_options.hidden)
        m_window->showAndRaise();
    else if (m_window->livesInTray())
        m_window->showBalloonOnce(); // already shown when the start went through
    else
        m_window->showMinimized(); // nowhere else to be found
}

void DesktopSession::serveInstance(QLocalServer *server)
{
    m_instanceServer = std::make_unique<InstanceServer>(
        server, [this](const QStringList &commandLine, QTextStream &out, QTextStream &err) {
            return runHandedCommand(*m_core, commandLine, out, err);
        });
    connect(m_instanceServer.get(), &InstanceServer::activationRequested, m_window.get(), &MainWindow::showAndRaise);
}

void DesktopSession::finish()
{
    // No command is handed to a core that ends.
    m_instanceServer.reset();
    m_window->saveLayoutOnce();
    m_core->shutdown();

    // The program's files are free only now: a version the update prompt
    // staged goes in place for the next start.
    const QString programDir = m_options.programPath.isEmpty() ? QCoreApplication::applicationDirPath()
                                                               : QFileInfo(m_options.programPath).absolutePath();
    if (update::updatedByPackageManager(programDir))
        return;
    update::UpdateChecker checker(m_core->appDir(), QString(), QByteArray(), QString());
    QStringList replaced;
    const QString failure = update::applyStagedUpdate(m_core->appDir(), programDir, &replaced);
    if (!failure.isEmpty())
        checker.log(QStringLiteral("update not put in place: ") + failure);
    else if (!replaced.isEmpty())
        checker.log(QStringLiteral("update put in place (%1 file(s))").arg(replaced.size()));
}

namespace {

void reportError(const QString &text)
{
    std::fprintf(stderr, "quorvalindex: %s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

} // namespace

int runDesktop(const DesktopRequest &request)
{
    QApplication::setQuitOnLastWindowClosed(false); // closing the window only hides it
    const QString family = interfaceFontFamily();
    if (!family.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamily(family);
        QApplication::setFont(font);
    }

    QString home;
    try {
        home = QDir(request.home ? *request.home : appfolder::resolveDefault()).absolutePath();
    } catch (const Error &e) {
        reportError(e.message());
        return 1;
    }
    SingleInstance instance(home);
    switch (instance.acquire(true)) {
    case SingleInstance::Result::Primary: break;
    case SingleInstance::Result::Running:
        // A second start only brings the running program's window forward.
        if (instanceclient::activate(home))
            return 0;
        reportError(
            QStringLiteral("Another Quorvalindex process is using the folder %1").arg(QDir::toNativeSeparators(home)));
        return 3;
    case SingleInstance::Result::Unwritable:
        reportError(QStringLiteral("Cannot use the folder %1: %2")
                        .arg(QDir::toNativeSeparators(home), instance.lock().failureReason()));
        return 1;
    }

    DesktopSession::Options options;
    options.appDir = home;
    options.exeName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    options.keyFolder = qEnvironmentVariable("QUORVALINDEX_KEY_DIR");
    options.programPath = QCoreApplication::applicationFilePath();
    options.hidden = request.hidden;
    options.holdsFolder = true;
    DesktopSession session(SystemClock::instance(), options);
    MainWindow &window = session.window();
    QObject::connect(&session, &DesktopSession::exitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    // The end of the user's session is never held up by close-to-tray. The
    // flag lasts only while the session manager asks: a logout the user
    // cancels brings close-to-tray back.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &) {
        window.setEndingSession(true);
        QTimer::singleShot(0, &window, [&window] { window.setEndingSession(false); });
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &window, [&window] { window.saveLayoutOnce(); });
    // SIGTERM is how a Linux session (or a service manager) ends us.
    platform::onTerminationRequest(&session, [](int) { QCoreApplication::exit(0); });

    session.start();
    if (instance.server())
        session.serveInstance(instance.server());
    else
        reportError(QStringLiteral("commands cannot be handed to this process (%1); they will be refused while it runs")
                        .arg(instance.listenError()));
    const QString shotDir = qEnvironmentVariable("QUORVALINDEX_SCREENSHOTS");
    if (!shotDir.isEmpty())
        ScreenshotTour::start(session, shotDir);
    // Timed start-up: once the first events after the show are handled (the
    // window painted), the mark is written and the program ends as by Exit.
    if (startupMarksEnabled())
        QTimer::singleShot(0, &window, [&window] {
            startupMark("window-idle");
            window.exitProgram();
        });

    int rc = QApplication::exec();
    try {
        session.finish();
    } catch (const Error &e) {
        reportError(e.message());
        rc = 1;
    }
    return rc;
}

} // namespace qv::ui
