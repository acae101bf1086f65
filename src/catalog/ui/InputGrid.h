#pragma once

#include <QTableView>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace qv {
class AppCore;

namespace ui {

class InputMessageLine;

class InputRowsModel;

// The table of the input grid: Tab moves from cell to cell, and Tab on the
// last cell of the last row appends a row (when rows may be added).
class InputTableView : public QTableView
{
    Q_OBJECT
public:
    using QTableView::QTableView;
    bool appendOnTab = false;

Q_SIGNALS:
    void appendRequested();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

// The input grid of a DATA_GRID script: its columns from the field list and
// the grid layout file, a navigator (append, delete, post, cancel, the record
// position) when rows may be added, and "บันทึก". Cells are checked as the
// form checks its fields.
class InputGrid : public QWidget
{
    Q_OBJECT
public:
    InputGrid(AppCore &core, QWidget *parent = nullptr);

    QString message() const;

private:
    void rebuild();
    void appendRow();
    void deleteRow();
    void postRow();
    void cancelRow();
    void showMessage(const QString &text);
    void updateState();
    void focusRow(int row);

    AppCore &m_core;
    InputTableView *m_view = nullptr;
    InputRowsModel *m_model = nullptr;
    QWidget *m_navigator = nullptr;
    QLabel *m_position = nullptr;
    InputMessageLine *m_message = nullptr;
    QPushButton *m_save = nullptr;
    QToolButton *m_post = nullptr;
    QToolButton *m_cancel = nullptr;
};

} // namespace ui
} // namespace qv
