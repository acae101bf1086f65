#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdio>

namespace qvbench {

// Peak resident memory of this process in MB (VmHWM), 0 when unknown.
inline double peakMb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Starts the project's local upload collector on a free loopback port,
// keeping what it receives in uploadDir; returns its upload address, or ""
// (the reason on standard error) when it did not start. It ends when its
// standard input is closed.
inline QString startCollector(QProcess &collector, const QString &uploadDir)
{
    const QString program = QDir(QCoreApplication::applicationDirPath())
                                .filePath(QStringLiteral("../tools/localservice/qv-localservice"));
    collector.start(program,
                    {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--upload-dir"), uploadDir, QStringLiteral("--max-body"),
                     QString::number(1024LL * 1024 * 1024), QStringLiteral("--exit-on-stdin-eof")});
    if (!collector.waitForStarted(10000) || !collector.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench: cannot start %s\n", qPrintable(program));
        return {};
    }
    const QByteArray portLine = collector.readLine().trimmed();
    if (!portLine.startsWith("PORT ")) {
        std::fprintf(stderr, "bench: collector said %s\n", portLine.constData());
        return {};
    }
    return QStringLiteral("http://127.0.0.1:%1/upload").arg(QString::fromLatin1(portLine.mid(5)));
}

} // namespace qvbench
