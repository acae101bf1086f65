#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "app/CommandLine.h"
#include "util/Error.h"

#ifdef QV_HAVE_DESKTOP
#include <QApplication>

#include "app/ui/DesktopApp.h"
#endif

namespace {

// The program runs unattended for days: an error that escapes an event
// handler (a timer, a scheduled event) is reported and the event loop goes
// on, instead of ending the program and every schedule with it.
template<class Base>
class Guarded : public Base
{
public:
    using Base::Base;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return Base::notify(receiver, event);
        } catch (const qv::Error &e) {
            report(e.message());
        } catch (const std::exception &e) {
            report(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            report(QStringLiteral("unknown error"));
        }
        return false;
    }

private:
    static void report(const QString &message)
    {
        std::fprintf(stderr, "quorvalindex: error in an event handler, going on: %s\n", qUtf8Printable(message));
        std::fflush(stderr);
    }
};

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("quorvalindex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVALINDEX_VERSION));
}

#ifdef QV_HAVE_DESKTOP
QStringList rawArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Whether a window can be opened at all; a command never needs one.
bool displayAvailable()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return true;
#endif
}
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef QV_HAVE_DESKTOP
    // No command (or only "hello"): the desktop program with its windows.
    const auto desktop = qv::ui::desktopRequestFor(rawArguments(argc, argv));
    // "hello" with no display (a logon without a desktop) stays resident
    // without windows: the command line runs it as the agent.
    if (desktop && (displayAvailable() || !desktop->hidden)) {
        if (!displayAvailable()) {
            std::fprintf(stderr,
                         "quorvalindex: the desktop program needs a display (DISPLAY is not set); "
                         "use --headless or a command (--help).\n");
            return 2;
        }
        Guarded<QApplication> app(argc, argv);
        nameApplication();
        return qv::ui::runDesktop(*desktop);
    }
#endif
    Guarded<QCoreApplication> app(argc, argv);
    nameApplication();
    return qv::runCommandLine(QCoreApplication::arguments());
}
