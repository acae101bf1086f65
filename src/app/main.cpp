#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "app/CommandLine.h"
#include "util/Error.h"

namespace {

// The resident agent runs unattended for days: an error that escapes an
// event handler (a timer, a scheduled event) is reported and the event loop
// goes on, instead of ending the agent and every schedule with it.
class Application : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QCoreApplication::notify(receiver, event);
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

} // namespace

int main(int argc, char **argv)
{
    Application app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvalindex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVALINDEX_VERSION));
    return qv::runCommandLine(QCoreApplication::arguments());
}
