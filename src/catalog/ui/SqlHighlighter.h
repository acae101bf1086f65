#pragma once

#include <QList>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace qv::ui {

// Colours SQL for reading: keywords, quoted text, numbers, named
// parameters (":hoscode") and comments, block comments across lines too.
class SqlHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit SqlHighlighter(QTextDocument *document);

    // The format a rule gives; tests compare against these.
    QTextCharFormat keywordFormat() const { return m_keyword; }
    QTextCharFormat stringFormat() const { return m_string; }
    QTextCharFormat commentFormat() const { return m_comment; }
    QTextCharFormat parameterFormat() const { return m_parameter; }
    QTextCharFormat numberFormat() const { return m_number; }

protected:
    void highlightBlock(const QString &text) override;

private:
    struct Rule
    {
        QRegularExpression pattern;
        QTextCharFormat format;
    };
    QList<Rule> m_rules;
    QTextCharFormat m_keyword;
    QTextCharFormat m_string;
    QTextCharFormat m_comment;
    QTextCharFormat m_parameter;
    QTextCharFormat m_number;
};

} // namespace qv::ui
