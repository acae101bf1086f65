/*
 * Checks what stands between typed input and a stored row. Typed text is turned into a value of
 * the field's kind or refused with a message, a layout text is turned into an arrangement of the
 * fields or refused as a whole, and the dataset must come through a refused value unchanged. The
 * first two are tested directly on the functions, the last through a shown script and its data
 * file.
 */
#include <QDate>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "InputFixture.h"
#include "catalog/InputLayout.h"
#include "catalog/InputValue.h"
#include "catalog/ScriptDocument.h"
#include "util/Error.h"

using qv::FieldDef;
using qv::FieldKind;
using qv::InputLayout;

namespace {

// Returns the message of the refusal, or an empty text when the value was accepted. The value
// itself is dropped, so callers that need it convert a second time.
QString refusal(const FieldDef &field, const QString &text)
{
    try {
        qv::inputValueFromText(field, text);
    } catch (const qv::Error &e) {
        return e.message();
    }
    return {};
}

} // namespace

TEST(InputValue, TypedTextBecomesTheFieldsValueOrIsRefusedWithTheReason)
{
    struct Case
    {
        FieldDef field;
        const char *text;
        QVariant expected; // invalid: refused
        // Decides which check runs. The expected value cannot do so, because an accepted empty
        // text also gives an invalid QVariant.
        const char *reason;
    };
    // The limit counts characters and not bytes: five Thai letters take 15 bytes in UTF-8 and
    // still fit.
    const FieldDef text5{"code", FieldKind::String, 5};
    // The cases sit on the limits where there is one: 32767 is the last SmallInt and 32768 the
    // first refused, and 9000000000 needs more than 32 bits. Spaces around a whole number are
    // ignored, a decimal comma is refused, and "inf" is refused although many number parsers
    // accept it. Dates must be written year first and must exist, so 30 February fails.
    const QList<Case> cases = {
        {text5, "กขคงจ", QStringLiteral("กขคงจ"), ""}, // five Thai characters fit five
        {text5, "กขคงจฉ", {}, "is too long: 6 characters, the field holds at most 5"},
        {text5, "", {}, ""}, // empty is null
        {{"n", FieldKind::SmallInt}, "32767", 32767, ""},
        {{"n", FieldKind::SmallInt}, "32768", {}, "is not a whole number from -32768 to 32767"},
        {{"n", FieldKind::Integer}, " 42 ", 42, ""},
        {{"n", FieldKind::Integer}, "4.5", {}, "is not a whole number"},
        {{"n", FieldKind::Integer}, "12a", {}, "is not a whole number"},
        {{"n", FieldKind::LargeInt}, "9000000000", qint64(9000000000), ""},
        {{"r", FieldKind::Float}, "2.50", 2.5, ""},
        {{"r", FieldKind::Float}, "2,50", {}, "is not a number"},
        {{"r", FieldKind::Float}, "inf", {}, "is not a number"},
        {{"b", FieldKind::Boolean}, "yes", true, ""},
        {{"b", FieldKind::Boolean}, "maybe", {}, "is not true or false"},
        {{"d", FieldKind::Date}, "2014-11-05", QDate(2014, 11, 5), ""},
        {{"d", FieldKind::Date}, "2014-02-30", {}, "is not a date"},
        {{"d", FieldKind::Date}, "05/11/2014", {}, "is not a date"},
        {{"t", FieldKind::DateTime}, "2014-11-05 14:30", QDateTime(QDate(2014, 11, 5), QTime(14, 30)), ""},
        {{"t", FieldKind::DateTime}, "2014-11-05T25:00", {}, "is not a date and time"},
        {{"h", FieldKind::Time}, "07:05:09", QTime(7, 5, 9), ""},
        {{"h", FieldKind::Time}, "7 o'clock", {}, "is not a time"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const QString why = refusal(c.field, text);
        // An empty reason must go with an empty message, and a given one with a refusal. The
        // message is part of the output so that an unexpected refusal explains itself.
        EXPECT_EQ(why.isEmpty(), !*c.reason) << c.text << ": " << why.toStdString();
        if (*c.reason)
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason)) && why.contains(c.field.name)) << why.toStdString();
        else
            EXPECT_EQ(qv::inputValueFromText(c.field, text), c.expected) << c.text;
    }
    // Typed values from spin boxes and calendars are held to the same limits.
    EXPECT_THROW(qv::checkedInputValue({"n", FieldKind::SmallInt}, 40000), qv::Error);
    // A Float may go into an Integer field only when nothing is lost: 2.5 is refused, while 3.0
    // becomes the whole number 3.
    EXPECT_THROW(qv::checkedInputValue({"n", FieldKind::Integer}, 2.5), qv::Error);
    EXPECT_EQ(qv::checkedInputValue({"n", FieldKind::Integer}, 3.0), QVariant(3));
}

TEST(InputLayout, ReadsOrderColumnsAndItemsAndFallsBackWithTheReason)
{
    const QStringList fields{"visits", "note", "remark"};
    // The text also covers how lines are read: one starting with a semicolon is a comment, a
    // semicolon inside a value belongs to the value, spaces around the names in the order list are
    // dropped, and the section [Note] finds the field "note" despite its capital.
    const InputLayout good = InputLayout::parse(
        QStringLiteral("; made by hand\n[layout]\norder=note, visits\ncolumns=2\n"
                       "[Note]\ncaption=หมายเหตุ; สั้น\nwidth=120\nhidden=yes\n"),
        fields, InputLayout::Target::Form);
    EXPECT_TRUE(good.problem.isEmpty()) << good.problem.toStdString();
    EXPECT_EQ(good.columns, 2);
    // Named fields come first in the order given, and the others follow in their original order.
    // Remark is not in the list and goes last, so leaving a field out never hides it.
    EXPECT_EQ(good.arrange(fields), (QStringList{"note", "visits", "remark"}));
    EXPECT_EQ(good.item("note").caption, QStringLiteral("หมายเหตุ; สั้น"));
    EXPECT_EQ(good.item("note").width, 120);
    EXPECT_TRUE(good.item("note").hidden);

    // A layout text with one mistake, the display it is read for, and a part of the expected
    // message. The target matters because columns is a setting for forms that a grid refuses.
    struct Bad
    {
        const char *text;
        InputLayout::Target target;
        const char *reason;
    };
    const QList<Bad> bad = {
        {"[layout]\norder=visits,ghost\n", InputLayout::Target::Form, "line 2: there is no input field \"ghost\""},
        {"[ghost]\nwidth=3\n", InputLayout::Target::Grid, "line 1: there is no input field \"ghost\""},
        {"[layout]\ncolumns=9\n", InputLayout::Target::Form, "line 2: \"9\" is not a number from 1 to 6"},
        {"[layout]\ncolumns=2\n", InputLayout::Target::Grid, "unknown setting \"columns\""},
        {"[visits]\nwidth=wide\n", InputLayout::Target::Grid, "is not a number"},
        {"[visits]\ncolour=red\n", InputLayout::Target::Grid, "unknown setting \"colour\""},
        {"width=3\n", InputLayout::Target::Grid, "before the first section"},
        {"<?xml version=\"1.0\"?>\n", InputLayout::Target::Form, "line 1: a setting before the first section"},
        {"[layout\n", InputLayout::Target::Form, "is not a section heading"},
        {"just words\n", InputLayout::Target::Form, "is not a setting"},
    };
    for (const Bad &b : bad) {
        // A single mistake discards the whole layout, settings before it included. The result can
        // still be used: one column, no items, and the fields in the order they came in.
        const InputLayout l = InputLayout::parse(QString::fromUtf8(b.text), fields, b.target);
        EXPECT_TRUE(l.problem.contains(QString::fromUtf8(b.reason))) << b.text << " -> " << l.problem.toStdString();
        EXPECT_EQ(l.arrange(fields), fields) << "a refused layout leaves the plain arrangement";
        EXPECT_EQ(l.columns, 1);
        EXPECT_TRUE(l.items.isEmpty());
    }

    QTemporaryDir dir;
    QFile binary(dir.filePath("tmp.ini"));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    // The length has to be given because the data contains a zero byte, where a plain string would
    // end: 9 characters for the heading and its line break plus 4 more make 13.
    binary.write(QByteArray("[layout]\n\xFF\xFE\x00\x01", 13));
    binary.close();
    const InputLayout damaged = InputLayout::read(binary.fileName(), fields, InputLayout::Target::Form);
    EXPECT_TRUE(damaged.problem.startsWith("tmp.ini is not a text file")) << damaged.problem.toStdString();
    // A layout is optional, so an absent file is no problem to report and gives the plain
    // arrangement.
    EXPECT_TRUE(InputLayout::read(dir.filePath("absent.ini"), fields, InputLayout::Target::Form).problem.isEmpty());
}

class InputEntryTest : public ::testing::Test, public InputFixture
{};

TEST_F(InputEntryTest, ARefusedValueLeavesTheRowAndTheFileAsTheyWere)
{
    qv::Script script;
    templates.show(
        script,
        qv::ScriptDocument(document(QStringLiteral("SCRIPT_FLOW=FORM_INPUT"),
                                    {{"qv_t", "note", "varchar(5)", "Note"}, {"qv_t", "visits", "int(11)", "Visits"}})),
        qv::ScriptKind::FormInput);
    // Stores one good row and keeps the exact bytes of the file as the state to compare with. The
    // note has 4 characters and fits the limit of 5.
    input.append();
    input.setText(QStringLiteral("note"), QStringLiteral("สั้น"));
    input.post();
    const QByteArray saved = read(QStringLiteral("Data/data_qv_t.xml"));

    // No append comes before these calls, so they aim at the row already posted. The new note has
    // 9 characters, and both setText and setValue must refuse it before the row goes into edit;
    // the word for visits is no number.
    EXPECT_THROW(input.setText(QStringLiteral("note"), QStringLiteral("ยาวเกินไป")), qv::Error);
    EXPECT_THROW(input.setValue(QStringLiteral("note"), QStringLiteral("ยาวเกินไป")), qv::Error);
    EXPECT_THROW(input.setText(QStringLiteral("visits"), QStringLiteral("สิบ")), qv::Error);
    EXPECT_FALSE(input.isEditing()) << "a refused value must not leave a pending row";
    // Would write the row if one of the refused calls had left it pending. The comparison of the
    // file bytes below then shows that nothing changed.
    input.savePendingInput();
    EXPECT_EQ(input.cds().text(QStringLiteral("note")), QStringLiteral("สั้น"));
    EXPECT_EQ(read(QStringLiteral("Data/data_qv_t.xml")), saved);
}
