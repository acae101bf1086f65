/*
 * Builds the colour formats and an ordered list of pattern rules once in the constructor, then
 * applies them to each line of text Qt hands over. The rules run in list order and a later one
 * overwrites the format an earlier one set, so order decides which colour wins. Block comments are
 * handled after the rules, because they can span lines: the block state carries an open comment
 * from one line to the next.
 */
#include "catalog/ui/SqlHighlighter.h"

#include <QColor>
#include <QFont>
#include <QStringList>

namespace qv::ui {

namespace {

// The words are joined unescaped into one alternation by the constructor, so an entry must hold no
// characters that are special in a regular expression. Lower case is enough, since the pattern
// ignores case.
const QStringList &keywords()
{
    static const QStringList words = {
        QStringLiteral("select"),   QStringLiteral("from"),      QStringLiteral("where"),    QStringLiteral("and"),
        QStringLiteral("or"),       QStringLiteral("not"),       QStringLiteral("in"),       QStringLiteral("is"),
        QStringLiteral("null"),     QStringLiteral("as"),        QStringLiteral("on"),       QStringLiteral("join"),
        QStringLiteral("inner"),    QStringLiteral("left"),      QStringLiteral("right"),    QStringLiteral("outer"),
        QStringLiteral("full"),     QStringLiteral("cross"),     QStringLiteral("group"),    QStringLiteral("by"),
        QStringLiteral("order"),    QStringLiteral("having"),    QStringLiteral("limit"),    QStringLiteral("offset"),
        QStringLiteral("union"),    QStringLiteral("all"),       QStringLiteral("distinct"), QStringLiteral("case"),
        QStringLiteral("when"),     QStringLiteral("then"),      QStringLiteral("else"),     QStringLiteral("end"),
        QStringLiteral("between"),  QStringLiteral("like"),      QStringLiteral("exists"),   QStringLiteral("insert"),
        QStringLiteral("into"),     QStringLiteral("values"),    QStringLiteral("update"),   QStringLiteral("set"),
        QStringLiteral("delete"),   QStringLiteral("create"),    QStringLiteral("drop"),     QStringLiteral("alter"),
        QStringLiteral("table"),    QStringLiteral("view"),      QStringLiteral("index"),    QStringLiteral("with"),
        QStringLiteral("asc"),      QStringLiteral("desc"),      QStringLiteral("count"),    QStringLiteral("sum"),
        QStringLiteral("avg"),      QStringLiteral("min"),       QStringLiteral("max"),      QStringLiteral("if"),
        QStringLiteral("ifnull"),   QStringLiteral("coalesce"),  QStringLiteral("cast"),     QStringLiteral("date"),
        QStringLiteral("interval"), QStringLiteral("temporary"), QStringLiteral("primary"),  QStringLiteral("key"),
    };
    return words;
}

// The weight is set only for bold, so other formats leave it unspecified.
QTextCharFormat colourFormat(const QColor &colour, bool bold = false, bool italic = false)
{
    QTextCharFormat f;
    f.setForeground(colour);
    if (bold)
        f.setFontWeight(QFont::Bold);
    f.setFontItalic(italic);
    return f;
}

const QRegularExpression &blockCommentStart()
{
    static const QRegularExpression re(QStringLiteral("/\\*"));
    return re;
}

const QRegularExpression &blockCommentEnd()
{
    static const QRegularExpression re(QStringLiteral("\\*/"));
    return re;
}

} // namespace

SqlHighlighter::SqlHighlighter(QTextDocument *document)
    : QSyntaxHighlighter(document),
      m_keyword(colourFormat(QColor(0x00, 0x00, 0x80), true)),
      m_string(colourFormat(QColor(0xA3, 0x15, 0x15))),
      m_comment(colourFormat(QColor(0x00, 0x80, 0x00), false, true)),
      m_parameter(colourFormat(QColor(0x80, 0x00, 0x80), true)),
      m_number(colourFormat(QColor(0x09, 0x86, 0x58)))
{
    // The word boundaries on both sides keep a short keyword from matching inside a longer name:
    // "in" is not coloured in "inner_id". Each rule stores its own copy of the format, so changing
    // m_keyword later would not change the rule.
    m_rules.append(
        {QRegularExpression(QStringLiteral("\\b(?:") + keywords().join(QLatin1Char('|')) + QStringLiteral(")\\b"),
                            QRegularExpression::CaseInsensitiveOption),
         m_keyword});
    // A decimal such as 3.14 is one match, while the digit in "t1" is skipped because no word
    // boundary precedes it.
    m_rules.append({QRegularExpression(QStringLiteral("\\b\\d+(?:\\.\\d+)?\\b")), m_number});
    // The lookbehind rejects a colon that follows another colon or a word character, so ":hoscode"
    // matches but "::date" and "a:b" do not.
    m_rules.append({QRegularExpression(QStringLiteral("(?<![:\\w]):[A-Za-z_]\\w*")), m_parameter});
    // Quoted text and line comments come last: what they cover wins.
    m_rules.append(
        {QRegularExpression(QStringLiteral("'(?:[^'\\\\]|\\\\.|'')*'?|\"(?:[^\"\\\\]|\\\\.)*\"?")), m_string});
    // Runs to the end of the line from any of the three markers; being last, it overrides keywords
    // and numbers in the commented part.
    m_rules.append({QRegularExpression(QStringLiteral("(?:--|#|//).*$")), m_comment});
}

// Works on one line at a time, so the block state is the only thing it learns from the line above.
void SqlHighlighter::highlightBlock(const QString &text)
{
    for (const Rule &rule : std::as_const(m_rules)) {
        auto it = rule.pattern.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            setFormat(int(m.capturedStart()), int(m.capturedLength()), rule.format);
        }
    }

    // Block comments, carried over from the line before (state 1).
    setCurrentBlockState(0);
    // After a line that ended in state 1 the comment is already open, so it starts at column 0
    // without a new opening mark. The first line has a previous state of -1 and so searches for
    // one.
    qsizetype start = 0;
    if (previousBlockState() != 1)
        start = text.indexOf(blockCommentStart());
    while (start >= 0) {
        const QRegularExpressionMatch end = blockCommentEnd().match(text, start);
        qsizetype length = 0;
        if (!end.hasMatch()) {
            // With no end mark the rest of the line is comment, and state 1 passes it on. Qt
            // highlights the following line again when this state changes. The next search then
            // begins at the end of the text and finds nothing, which ends the loop.
            setCurrentBlockState(1);
            length = text.size() - start;
        } else {
            length = end.capturedEnd() - start;
        }
        setFormat(int(start), int(length), m_comment);
        start = text.indexOf(blockCommentStart(), start + length);
    }
}

} // namespace qv::ui
