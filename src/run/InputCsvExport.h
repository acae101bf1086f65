#pragma once

#include <QString>

namespace qv {

class InputDataset;
class LogPage;

// "Export to CSV" for the input rows on hand: a pending row is stored first
// (so the file holds what the form shows), then every row is written to the
// chosen file as the CSV of a submission is. Returns the path written;
// throws qv::Error when there are no input rows or the file cannot be written.
QString exportInputRows(InputDataset &input, const QString &path, LogPage *log);

} // namespace qv
