#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvalindex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVALINDEX_VERSION));
    QTextStream(stdout) << "quorvalindex " << QUORVALINDEX_VERSION << "\n";
    return 0;
}
