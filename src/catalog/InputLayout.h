#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace qv {

// The arrangement of an input form (tmp.ini) or input grid
// (tmp_gridlayout.ini), written by whoever authors the script. Both files
// are plain INI text, UTF-8, one setting per line:
//
//   ; a comment line (also "#")
//   [layout]
//   order=visits,note      fields first, in this order; the others follow
//                          in field-list order
//   columns=2              form only: controls side by side (1 to 6)
//   [visits]               one section per field, named after it
//   caption=...            replaces the title
//   width=120              the control's or column's width in pixels
//   hidden=yes             the form leaves the control out; the grid hides
//                          the column
//
// Comments stand on lines of their own: a ";" inside a value is part of it.
// A file that cannot be read, holds a line of another shape, an unknown
// key, a bad number or names a field the input has not, is not applied:
// the plain arrangement is used and the reason is kept for the page.
struct InputLayout
{
    struct Item
    {
        QString caption; // empty: the title stays
        int width = 0;   // 0: the default width
        bool hidden = false;
    };
    enum class Target { Form, Grid };

    int columns = 1;
    QStringList order;
    QHash<QString, Item> items; // by field name

    // The reason the file was not applied; empty when it was (or when there
    // is no file).
    QString problem;

    Item item(const QString &field) const { return items.value(field); }
    // The fields in display order: those of `order` first, then the rest.
    QStringList arrange(const QStringList &fields) const;

    // Reads a layout file. A missing or empty path gives the plain layout.
    static InputLayout read(const QString &path, const QStringList &knownFields, Target target);
    static InputLayout parse(const QString &text, const QStringList &knownFields, Target target);
};

} // namespace qv
