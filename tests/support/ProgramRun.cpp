/*
 * Starts the built program as a child process for the command-line tests and hands back its exit
 * code and output once it has ended. The environment is a copy of this process's own with two
 * variables replaced.
 */
#include "support/ProgramRun.h"

#include <QProcess>

namespace qvtest {

QString programPath()
{
    return QStringLiteral(QV_BINARY_DIR "/src/quorvalindex");
}

QProcessEnvironment programEnvironment(const QString &keyDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVALINDEX_KEY_DIR"), keyDir);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

ProgramOutcome runProgram(const QStringList &args, const QProcessEnvironment &env, int timeoutMs,
                          const QString &workingDir)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        p.setWorkingDirectory(workingDir);
    p.start(programPath(), args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the killed process to be gone, so that its exit status and the output printed
        // so far can be read below.
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace qvtest
