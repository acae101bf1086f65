#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qvtest {

// What a run of the built program printed and how it ended (-1: it crashed
// or was killed).
struct ProgramOutcome
{
    int code = -1;
    QString out;
    QString err;
};

// The program this build made.
QString programPath();

// The environment the command-line tests run the program in: the system's,
// with the per-user key folder set and UTF-8 output.
QProcessEnvironment programEnvironment(const QString &keyDir);

// Runs the program to its end (killed after `timeoutMs`), in `workingDir`
// when one is given.
ProgramOutcome runProgram(const QStringList &args, const QProcessEnvironment &env, int timeoutMs = 60000,
                          const QString &workingDir = QString());

} // namespace qvtest
