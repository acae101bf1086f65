#pragma once

#include <QStringList>
#include <QTextStream>

namespace qv {

class AppCore;

// The service commands of the command line, each over a core that is
// already started; `args` are the arguments after the command's name.
// They return the exit status: 0 done, 1 failed, 2 wrong arguments.

// test-connection SERVICE: connects with the stored database settings and
// lists the server's databases; a failure says the server's reason.
int runTestConnectionCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

// set-service SERVICE [--upload URL ...] [--provider NAME] [--host H]
// [--port N] [--user U] [--database D] [--password-file FILE]
// [--service-user U] [--service-password-file FILE] [--test]
int runSetServiceCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

// remove-service SERVICE [--keep-history | --drop-history]
int runRemoveServiceCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

} // namespace qv
