#include "data/DataPacketWriter.h"
#include "ReferencePacketWriter.h"
#include "data/FieldValue.h"

#include <gtest/gtest.h>

#include <random>

using namespace qv;

namespace {

// Every kind of field, with a Thai field name and table property among them.
QList<FieldDef> allKinds()
{
    QList<FieldDef> f{
        FieldDef::string(QStringLiteral("id"), 20),     {QStringLiteral("wide"), FieldKind::WideString, 255, true},
        FieldDef::memo(QStringLiteral("sql")),          {QStringLiteral("blob"), FieldKind::Blob},
        {QStringLiteral("small"), FieldKind::SmallInt}, FieldDef::integer(QStringLiteral("n")),
        {QStringLiteral("big"), FieldKind::LargeInt},   {QStringLiteral("ratio"), FieldKind::Float},
        FieldDef::boolean(QStringLiteral("on")),        {QStringLiteral("at"), FieldKind::DateTime},
        {QStringLiteral("day"), FieldKind::Date},       {QStringLiteral("clock"), FieldKind::Time},
        FieldDef::string(QStringLiteral("ชื่อ"), 10)};
    return f;
}

PacketRowPtr row(const QString &id, const QString &text, RowChange change = RowChange::None)
{
    auto r = std::make_unique<PacketRow>();
    r->values = {id,
                 text,
                 text.isEmpty() ? QVariant() : QVariant(text + QStringLiteral("\r\n") + text),
                 QByteArray("\x00\xff<&", 4),
                 QVariant(qint16(-7)).toInt(),
                 42,
                 qint64(-9007199254740993LL),
                 0.1,
                 true,
                 packDateTime(QDate(2015, 3, 1), QTime(10, 0, 0, 5)),
                 QDate(1899, 12, 30),
                 QTime(0, 0),
                 QStringLiteral("ไทย")};
    r->change = change;
    return r;
}

// Texts that take every path of the escaping: entities, line breaks, tab,
// backslash, dropped control characters and non-characters, Thai, a pair,
// lone surrogates at the start, middle and end.
const QStringList TrickyTexts{
    QString(),
    QStringLiteral(""),
    QStringLiteral("plain ascii"),
    QStringLiteral("a&b<c>d\"e'f\\g"),
    QStringLiteral("line one\r\nline two\nthree\rfour\tfive"),
    QStringLiteral("รายงานผู้ป่วยนอก \"ไทย\" & <อื่น ๆ>"),
    QString::fromUtf16(u"\x01\x08\x0b\x1f\x7f|\xfffe\xffff|end"),
    QString::fromUtf16(u"emoji \xd83d\xde00 pair"),
    QString::fromUtf16(u"\xd800 lone high, lone low \xdc00 and a high at the end \xd83d"),
    QString::fromUtf16(u"\xdc00"),
    QStringLiteral("é ñ ü € 𝄞"),
};

struct Case
{
    bool plain;
    bool keepChangeLog;
};

class DataPacketWriterMatches : public testing::TestWithParam<Case>
{};

TEST_P(DataPacketWriterMatches, TheReferenceByteForByte)
{
    const auto [plain, keepChangeLog] = GetParam();
    const QList<FieldDef> fields = allKinds();
    const QList<std::pair<QString, QString>> params{{QStringLiteral("AUTOINCVALUE"), QStringLiteral("7")},
                                                    {QStringLiteral("note"), QStringLiteral("ก & \"x\"\r\n")}};

    std::vector<PacketRowPtr> rows;
    for (qsizetype i = 0; i < TrickyTexts.size(); ++i)
        rows.push_back(row(QString::number(i), TrickyTexts[i]));
    // The change log's kinds of row: inserted, modified with and without its
    // original, a dead one (left out), and deleted rows at the end.
    rows.push_back(row(QStringLiteral("ins"), QStringLiteral("new & <here>"), RowChange::Inserted));
    rows.push_back(row(QStringLiteral("mod"), QStringLiteral("after"), RowChange::Modified));
    rows.back()->original = std::make_unique<std::vector<QVariant>>(row(QStringLiteral("mod"), "before")->values);
    rows.push_back(row(QStringLiteral("mod2"), QStringLiteral("no original"), RowChange::Modified));
    rows.push_back(row(QStringLiteral("gone"), QStringLiteral("dead")));
    rows.back()->dead = true;
    // A cell far larger than the writer's first guess, almost all escapes,
    // so that the buffer has to grow in the middle of a cell.
    rows.push_back(row(QStringLiteral("big"), QString(300000, QLatin1Char('&')) + QStringLiteral("ก")));
    const std::vector<std::vector<QVariant>> deleted{row(QStringLiteral("del"), QStringLiteral("old \"one\""))->values,
                                                     row(QStringLiteral("del2"), QString())->values};

    const QByteArray expected = qvtest::referenceDataPacket(QStringLiteral("t"), fields, params, rows, deleted, plain,
                                                            keepChangeLog);
    const QByteArray actual = writeDataPacket(QStringLiteral("t"), fields, params, rows, deleted, plain, keepChangeLog);
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

TEST_P(DataPacketWriterMatches, TheReferenceOnRandomText)
{
    const auto [plain, keepChangeLog] = GetParam();
    // Units drawn mostly from the characters that need something.
    const char16_t pool[] = {u'a',  u' ',   u'&',   u'<',   u'>',   u'"',   u'\'',  u'\\', u'\r',
                             u'\n', u'\t',  0x01,   0x1f,   0x7f,   0x80,   0xe9,   0x7ff, 0x800,
                             0xe01, 0xfffd, 0xfffe, 0xffff, 0xd800, 0xdbff, 0xdc00, 0xdfff};
    std::mt19937 random(20150301);
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
    // Long plain stretches too, so that runs of every length meet a unit
    // that needs something at every offset.
    std::uniform_int_distribution<int> length(0, 80);
    std::bernoulli_distribution plainUnit(0.8);
    const QList<FieldDef> fields{FieldDef::string(QStringLiteral("id"), 0), FieldDef::memo(QStringLiteral("text"))};
    std::vector<PacketRowPtr> rows;
    for (int i = 0; i < 2000; ++i) {
        QString text;
        for (int n = length(random); n > 0; --n)
            text.append(plainUnit(random) ? QChar(u'a' + char16_t(n % 26)) : QChar(pool[pick(random)]));
        auto r = std::make_unique<PacketRow>();
        r->values = {QString::number(i), text};
        r->change = i % 3 ? RowChange::None : RowChange::Inserted;
        rows.push_back(std::move(r));
    }
    EXPECT_TRUE(writeDataPacket(QStringLiteral("t"), fields, {}, rows, {}, plain, keepChangeLog)
                == qvtest::referenceDataPacket(QStringLiteral("t"), fields, {}, rows, {}, plain, keepChangeLog));
}

INSTANTIATE_TEST_SUITE_P(Encodings, DataPacketWriterMatches,
                         testing::Values(Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.plain ? "Plain" : "Utf8")
                                 + (info.param.keepChangeLog ? "WithChangeLog" : "Merged");
                         });

} // namespace
