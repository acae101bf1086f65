#include <QCoreApplication>

#include "app/CommandLine.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvalindex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVALINDEX_VERSION));
    return qv::runCommandLine(QCoreApplication::arguments());
}
