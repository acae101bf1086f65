#pragma once

#include <QPlainTextEdit>

namespace qv::ui {

class SqlHighlighter;

// The read-only SQL text of the script page, with line numbers in a margin
// and SQL highlighting.
class SqlViewer : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit SqlViewer(QWidget *parent = nullptr);

    SqlHighlighter *highlighter() const { return m_highlighter; }
    // The margin's width for the current number of lines.
    int lineNumberAreaWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class LineNumberArea;
    void paintLineNumbers(QPaintEvent *event);
    void updateMargin();
    void scrollMargin(const QRect &rect, int dy);

    QWidget *m_lineNumbers = nullptr;
    SqlHighlighter *m_highlighter = nullptr;
};

} // namespace qv::ui
