#pragma once

#include <QStringList>
#include <QTextStream>

namespace qv {

class AppCore;

// Enters figures for an input script without its window, for units whose
// figures come from another system:
//   SERVICE ID --set FIELD=VALUE ... [--row N | --append]
//   SERVICE ID --from-csv FILE        (header line names the fields)
//   SERVICE ID --show
// Values are checked as the form checks them; the rows go to the same data
// file the form writes. Returns the exit status (0 done, 1 refused or
// failed, 2 wrong arguments).
int runInputCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err);

// Splits CSV text (RFC 4180 quoting, CR LF or LF, a leading byte-order mark
// ignored) into records of fields. Throws qv::Error for an unclosed quote.
QList<QStringList> parseCsvText(const QString &text);

} // namespace qv
