#pragma once

#include <QByteArray>
#include <QFile>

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

} // namespace qvbench
