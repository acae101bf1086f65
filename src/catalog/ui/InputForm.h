#pragma once

#include <QList>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QTableView;

namespace qv {
class AppCore;

namespace ui {

class InputMessageLine;

class InputFieldEditor;
class InputRowsModel;

// The input form of a FORM_INPUT script, one record at a time: the hint bar,
// the record selector (the period key fields), a control per input field
// laid out from the form layout file, and "บันทึก". It shows the input
// script the browser has selected and rebuilds itself when another one is
// shown. What the user changes goes into the pending row at once, so a
// selection change stores it.
class InputForm : public QWidget
{
    Q_OBJECT
public:
    InputForm(AppCore &core, QWidget *parent = nullptr);

    // The message line: a layout file that was not applied, a value refused.
    QString message() const;

private:
    void rebuild();
    void showCurrentRow();
    void onEdited(const QString &field, const QVariant &value);
    void onRecordSelected(int row);
    void save();
    void showMessage(const QString &text);
    void updateSaveButton();

    AppCore &m_core;
    QLabel *m_hint = nullptr;
    InputMessageLine *m_message = nullptr;
    QTableView *m_recordSelector = nullptr;
    InputRowsModel *m_selectorModel = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_area = nullptr;
    QPushButton *m_save = nullptr;
    QList<InputFieldEditor *> m_editors;
    bool m_selecting = false;
};

} // namespace ui
} // namespace qv
