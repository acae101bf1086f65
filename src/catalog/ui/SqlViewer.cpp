/*
 * Shows read-only text with a separate child widget painted as a line number margin. The viewer
 * reserves room on the left through its viewport margins and lays the child over it; the child
 * passes its paint events back, since only the viewer knows where the text blocks lie. Signals for
 * line count and repainting keep width and scroll position in step with the text.
 */
#include "catalog/ui/SqlViewer.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>

#include "catalog/ui/SqlHighlighter.h"

namespace qv::ui {

// The margin left of the text; it paints what the viewer tells it.
class LineNumberArea : public QWidget
{
public:
    explicit LineNumberArea(SqlViewer *viewer) : QWidget(viewer), m_viewer(viewer) {}
    QSize sizeHint() const override { return {m_viewer->lineNumberAreaWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent *event) override { m_viewer->paintLineNumbers(event); }

private:
    SqlViewer *m_viewer;
};

SqlViewer::SqlViewer(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Read-only, yet the text can still be selected and copied with the keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Must exist before updateRequest is connected, because scrollMargin uses it without a null
    // check. Both helpers have a Qt parent, the viewer and its document, which deletes them.
    m_lineNumbers = new LineNumberArea(this);
    m_lineNumbers->setObjectName(QStringLiteral("sqlLineNumbers"));
    m_highlighter = new SqlHighlighter(document());
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateMargin(); });
    connect(this, &QPlainTextEdit::updateRequest, this, &SqlViewer::scrollMargin);
    updateMargin();
}

// Counts digits by dividing by ten: 120 lines give 120, 12, 1 and so 3 digits. At least 2 are
// reserved, so the text does not shift when the tenth line arrives. The 8 extra pixels are
// padding.
int SqlViewer::lineNumberAreaWidth() const
{
    int digits = 1;
    for (int lines = qMax(1, blockCount()); lines >= 10; lines /= 10)
        ++digits;
    return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * qMax(digits, 2);
}

void SqlViewer::updateMargin()
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

// A nonzero dy means the text moved, so the margin's pixels move equally; otherwise just the
// matching strip is repainted. A request covering the whole viewport also recomputes the width.
void SqlViewer::scrollMargin(const QRect &rect, int dy)
{
    if (dy)
        m_lineNumbers->scroll(0, dy);
    else
        m_lineNumbers->update(0, rect.y(), m_lineNumbers->width(), rect.height());
    if (rect.contains(viewport()->rect()))
        updateMargin();
}

void SqlViewer::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    // The child sits outside the viewport's layout, so it must be placed by hand after the base
    // class has handled the resize.
    m_lineNumbers->setGeometry(QRect(area.left(), area.top(), lineNumberAreaWidth(), area.height()));
}

void SqlViewer::paintLineNumbers(QPaintEvent *event)
{
    QPainter painter(m_lineNumbers);
    painter.fillRect(event->rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::PlaceholderText));
    QTextBlock block = firstVisibleBlock();
    // Block numbers count from 0, the shown line numbers from 1.
    int number = block.blockNumber() + 1;
    // contentOffset turns document coordinates into viewport ones, which the margin shares
    // vertically.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int width = m_lineNumbers->width() - 4;
    // Walks down from the first visible block, each top being the previous bottom, and stops below
    // the area to repaint. Blocks above that area or hidden are not drawn but still counted, so
    // the numbers stay right.
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top())
            painter.drawText(0, top, width, fontMetrics().height(), Qt::AlignRight, QString::number(number));
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

} // namespace qv::ui
