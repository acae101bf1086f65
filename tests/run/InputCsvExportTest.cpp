/*
 * Exports typed input rows to a CSV file at a chosen path, first with nothing on hand and then
 * with one posted and one unposted row. Input goes in through the fixture, and the test checks
 * both the CSV bytes and the stored table.
 */
#include "run/InputCsvExport.h"
#include "../catalog/InputFixture.h"
#include "catalog/ScriptDocument.h"
#include "util/Error.h"

#include <gtest/gtest.h>

class InputCsvExportTest : public ::testing::Test, public InputFixture
{};

// The chosen file gets every row, the one still being typed included (it is
// stored first); with no input rows on hand nothing is written.
TEST_F(InputCsvExportTest, WritesEveryRowWithThePendingOneStoredFirst)
{
    const QString target = file(QStringLiteral("chosen.csv"));
    // This runs before a script is shown, so there are no rows; the call must throw before it
    // creates the target.
    EXPECT_THROW(qv::exportInputRows(input, target, nullptr), qv::Error);
    EXPECT_FALSE(exists(QStringLiteral("chosen.csv")));

    qv::Script script;
    templates.show(script,
                   qv::ScriptDocument(document(QStringLiteral("SCRIPT_FLOW=DATA_GRID"),
                                               {{"qv_t", "note", "varchar(20)", "Note"},
                                                {"qv_t", "seen_on", "date", "Seen"},
                                                {"qv_t", "visits", "int(11)", "Visits"}})),
                   qv::ScriptKind::DataGrid);
    input.append();
    // A comma, quotes and Thai text in one value exercise the CSV quoting and the UTF-8 output
    // together.
    input.setText(QStringLiteral("note"), QStringLiteral("แรก, \"หนึ่ง\""));
    input.setText(QStringLiteral("seen_on"), QStringLiteral("2014-11-05"));
    input.post();
    input.append();
    input.setText(QStringLiteral("visits"), QStringLiteral("7")); // still being typed

    EXPECT_EQ(qv::exportInputRows(input, target, nullptr), target);
    // The file starts with a UTF-8 byte order mark, lines end in CRLF, inner quotes are doubled,
    // and unset fields appear as "".
    EXPECT_EQ(read(QStringLiteral("chosen.csv")),
              QByteArray("\xEF\xBB\xBF\"note\",\"seen_on\",\"visits\"\r\n")
                  + "\"แรก, \"\"หนึ่ง\"\"\",\"2014-11-05\",\"\"\r\n" + "\"\",\"\",\"7\"\r\n");
    EXPECT_FALSE(input.isEditing());
    qv::DataTable stored;
    stored.loadFromFile(file(QStringLiteral("Data/data_qv_t.xml")));
    EXPECT_EQ(stored.recordCount(), 2);
}
