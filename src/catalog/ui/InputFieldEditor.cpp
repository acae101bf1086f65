/*
 * Builds the widget for one input field and carries values both ways between it and the row.
 * makeControl picks the widget from the control kind and, for spin boxes, the field kind. What the
 * user enters goes through textEdited() or straight to report(), which emits edited(). showValue()
 * works the other way and holds m_showing while it sets the widget, so the change signals this
 * causes are not sent back as edits.
 */
#include "catalog/ui/InputFieldEditor.h"

#include "catalog/InputValue.h"
#include "catalog/ui/FieldValidator.h"
#include "util/Error.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <limits>

namespace qv::ui {

namespace {

// Date boxes cannot be empty: their lowest date stands for "no value" and shows blank.
const QDate NoDate(1900, 1, 1);

bool isIntegerKind(FieldKind k)
{
    return k == FieldKind::SmallInt || k == FieldKind::Integer || k == FieldKind::LargeInt;
}

// The type follows the field, so "on" becomes true for a Boolean, the number 1 for a numeric field
// and the text "1" for the rest.
QVariant checkedValue(const FieldDef &field, bool on)
{
    if (field.kind == FieldKind::Boolean)
        return on;
    if (isIntegerKind(field.kind) || field.kind == FieldKind::Float)
        return on ? 1 : 0;
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Reads back each form checkedValue writes, and "yes" as well, in any case. Other values, such as
// 2 or "on", count as unchecked.
bool isChecked(const QVariant &value)
{
    if (!value.isValid())
        return false;
    const QString t = value.toString().toLower();
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes");
}

// Dates and times are written in the same patterns the date and time boxes display. Fifteen digits
// hide binary rounding: 0.1 + 0.2 reads 0.3.
QString valueText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDate: return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime: return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QTime: return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Double: return QString::number(value.toDouble(), 'g', 15);
    default: return value.toString();
    }
}

} // namespace

InputFieldEditor::InputFieldEditor(const InputControlInfo &info, const FieldDef &field, QWidget *parent)
    : QWidget(parent), m_info(info), m_field(field)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // makeControl works from m_info and m_field, which the initializer list has set by now.
    m_control = makeControl();
    m_control->setObjectName(info.name);
    m_control->setAccessibleName(info.caption);
    m_control->setToolTip(info.hint);
    layout->addWidget(m_control);
    // The control has the bare name and this wrapper the name with "Item", so a search by object
    // name tells them apart.
    setObjectName(info.name + QStringLiteral("Item"));
}

// Sets m_validator and m_lineEdit, by which showValue and pendingProblem later recognise a text
// box. The validator is a child of the box and is deleted with it.
QLineEdit *InputFieldEditor::makeLineEdit()
{
    auto *edit = new QLineEdit(this);
    edit->setPlaceholderText(m_info.hint);
    m_validator = new FieldValidator(m_field, edit);
    edit->setValidator(m_validator);
    connect(m_validator, &FieldValidator::refused, this, &InputFieldEditor::refused);
    // This Qt signal follows typing but not setText, so a value put in by showValue does not come
    // back through here.
    connect(edit, &QLineEdit::textEdited, this, &InputFieldEditor::textEdited);
    m_lineEdit = edit;
    watch(edit);
    return edit;
}

// Sends the widget's events through eventFilter, which reports focus changes.
void InputFieldEditor::watch(QWidget *widget)
{
    widget->installEventFilter(this);
}

QWidget *InputFieldEditor::makeControl()
{
    switch (m_info.kind) {
    case InputControlKind::TextBox:
    case InputControlKind::MaskEdit: return makeLineEdit();
    case InputControlKind::Calculator: {
        QLineEdit *edit = makeLineEdit();
        edit->setAlignment(Qt::AlignRight);
        return edit;
    }
    case InputControlKind::SpinEdit: {
        if (isIntegerKind(m_field.kind)) {
            auto *spin = new QSpinBox(this);
            // The lowest value stands for "no value".
            spin->setRange(m_field.kind == FieldKind::SmallInt ? -32768 : std::numeric_limits<int>::min(),
                           m_field.kind == FieldKind::SmallInt ? 32767 : std::numeric_limits<int>::max());
            // A blank and not an empty text, because Qt takes an empty one as having no special
            // text and would show the number.
            spin->setSpecialValueText(QStringLiteral(" "));
            // Set before the signal is connected, so building the box reports no edit.
            spin->setValue(spin->minimum());
            // The minimum is reported as an invalid value, so in a SmallInt box -32768 means empty
            // and -32767 is the lowest number.
            connect(spin, &QSpinBox::valueChanged, this,
                    [this, spin](int v) { report(v == spin->minimum() ? QVariant() : QVariant(v)); });
            watch(spin);
            return spin;
        }
        if (m_field.kind == FieldKind::Float) {
            auto *spin = new QDoubleSpinBox(this);
            spin->setRange(-1e12, 1e12);
            spin->setDecimals(4);
            connect(spin, &QDoubleSpinBox::valueChanged, this, [this](double v) { report(v); });
            watch(spin);
            return spin;
        }
        // A spin edit on a field that is not numeric becomes a text box with the usual validator.
        return makeLineEdit();
    }
    case InputControlKind::Memo:
    case InputControlKind::RichText: {
        // Rich text is kept as its plain text: the receiving services read text.
        auto *edit = new QPlainTextEdit(this);
        edit->setPlaceholderText(m_info.hint);
        // Tab moves on to the next control instead of being typed into the text.
        edit->setTabChangesFocus(true);
        // This widget takes no validator, so the text is checked after it has changed. If it does
        // not convert, the last text that did is put back: in a field of five characters, a sixth
        // typed at the end disappears again.
        connect(edit, &QPlainTextEdit::textChanged, this, [this, edit] {
            if (m_showing)
                return;
            const QString text = edit->toPlainText();
            try {
                const QVariant value = inputValueFromText(m_field, text);
                m_lastText = text;
                report(value);
            } catch (const Error &e) {
                Q_EMIT refused(e.message());
                // Without the blocker, putting the old text back would run this handler again.
                const QSignalBlocker block(edit);
                edit->setPlainText(m_lastText);
                // setPlainText leaves the cursor at the start, so it is moved to where typing can
                // go on.
                edit->moveCursor(QTextCursor::End);
            }
        });
        watch(edit);
        return edit;
    }
    case InputControlKind::CheckBox: {
        auto *box = new QCheckBox(m_info.caption, this);
        connect(box, &QCheckBox::toggled, this, [this](bool on) { report(checkedValue(m_field, on)); });
        watch(box);
        return box;
    }
    case InputControlKind::RadioGroup: {
        auto *group = new QGroupBox(m_info.caption, this);
        auto *layout = new QHBoxLayout(group);
        auto *buttons = new QButtonGroup(group);
        for (int i = 0; i < m_info.choices.size(); ++i) {
            auto *button = new QRadioButton(m_info.choices.at(i).caption, group);
            button->setObjectName(m_info.name + QStringLiteral("_") + QString::number(i));
            button->setAccessibleName(m_info.choices.at(i).caption);
            // The button's id is its index in m_info.choices; the click handler and showValue both
            // rely on this.
            buttons->addButton(button, i);
            layout->addWidget(button);
            // The buttons take the focus, so they are watched instead of the group box.
            watch(button);
        }
        layout->addStretch();
        // idClicked follows clicks and not setChecked. The value goes out as the choice's text,
        // without conversion to the field's type.
        connect(buttons, &QButtonGroup::idClicked, this, [this](int id) { report(m_info.choices.at(id).value); });
        return group;
    }
    case InputControlKind::ComboBox: {
        auto *combo = new QComboBox(this);
        combo->setEditable(true);
        combo->lineEdit()->setPlaceholderText(m_info.hint);
        m_validator = new FieldValidator(m_field, combo);
        combo->setValidator(m_validator);
        connect(m_validator, &FieldValidator::refused, this, &InputFieldEditor::refused);
        // This signal also fires when showValue sets the text. The test here keeps textEdited from
        // running at all then, so a shown value cannot raise refused() either.
        connect(combo, &QComboBox::currentTextChanged, this, [this](const QString &text) {
            if (!m_showing)
                textEdited(text);
        });
        watch(combo);
        return combo;
    }
    case InputControlKind::CheckListBox:
    case InputControlKind::CheckComboBox:
    case InputControlKind::ListBox: {
        // The field list gives these no choices; they show the list they are given.
        auto *list = new QListWidget(this);
        list->setMaximumHeight(80);
        watch(list);
        return list;
    }
    case InputControlKind::CheckGroup: {
        auto *group = new QGroupBox(m_info.caption, this);
        watch(group);
        return group;
    }
    case InputControlKind::DateTime: {
        auto *edit = new QDateTimeEdit(this);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        edit->setMinimumDateTime(QDateTime(NoDate, QTime(0, 0)));
        edit->setSpecialValueText(QStringLiteral(" "));
        edit->setDateTime(edit->minimumDateTime());
        // The exact minimum means empty: 1900-01-01 00:00:00 is reported as no value, one second
        // later as a date.
        connect(edit, &QDateTimeEdit::dateTimeChanged, this,
                [this, edit](const QDateTime &v) { report(v == edit->minimumDateTime() ? QVariant() : QVariant(v)); });
        watch(edit);
        return edit;
    }
    case InputControlKind::Date: {
        auto *edit = new QDateEdit(this);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setMinimumDate(NoDate);
        edit->setSpecialValueText(QStringLiteral(" "));
        edit->setDate(NoDate);
        connect(edit, &QDateEdit::dateChanged, this,
                [this](const QDate &v) { report(v == NoDate ? QVariant() : QVariant(v)); });
        watch(edit);
        return edit;
    }
    case InputControlKind::Time: {
        auto *edit = new QTimeEdit(this);
        edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        // There is no blank state here; midnight is reported as a time like the others.
        connect(edit, &QTimeEdit::timeChanged, this, [this](const QTime &v) { report(v); });
        watch(edit);
        return edit;
    }
    case InputControlKind::TrackBar: {
        auto *slider = new QSlider(Qt::Horizontal, this);
        // Qt limits a value to this range, so 250 is shown as 100.
        slider->setRange(0, 100);
        connect(slider, &QSlider::valueChanged, this, [this](int v) { report(v); });
        watch(slider);
        return slider;
    }
    case InputControlKind::ColorComboBox: {
        auto *combo = new QComboBox(this);
        for (const QString &name : QColor::colorNames()) {
            QPixmap swatch(12, 12);
            swatch.fill(QColor::fromString(name));
            combo->addItem(QIcon(swatch), name);
        }
        // A combo box selects the first item added to it; this clears the choice, before the
        // connection so that nothing is reported.
        combo->setCurrentIndex(-1);
        connect(combo, &QComboBox::currentTextChanged, this, [this](const QString &text) {
            if (!m_showing)
                textEdited(text);
        });
        watch(combo);
        return combo;
    }
    }
    return makeLineEdit();
}

void InputFieldEditor::textEdited(const QString &text)
{
    // The row keeps its earlier value meanwhile, and pendingProblem() tells what is still wrong
    // with the text.
    if (m_validator && !m_validator->problem(text).isEmpty())
        return; // half typed: the row gets the value once it is whole
    try {
        report(inputValueFromText(m_field, text));
    } catch (const Error &e) {
        Q_EMIT refused(e.message());
    }
}

// The one place edited() is emitted, so the m_showing test here covers all the controls.
void InputFieldEditor::report(const QVariant &value)
{
    if (!m_showing)
        Q_EMIT edited(m_info.fieldName, value);
}

QString InputFieldEditor::pendingProblem() const
{
    if (!m_validator)
        return {};
    // A validator is made for a line edit or for the editable combo box and nowhere else, so
    // without m_lineEdit the control is a combo box. Another widget given a validator would need
    // its own case here.
    const QString text = m_lineEdit ? m_lineEdit->text() : qobject_cast<QComboBox *>(m_control)->currentText();
    return m_validator->problem(text);
}

void InputFieldEditor::showValue(const QVariant &value)
{
    // Must be set before the first setter below, as most of the widgets signal a change made by
    // code just like one made by the user.
    m_showing = true;
    const QString text = value.isValid() ? valueText(value) : QString();
    // Tested before the control kind, since several kinds end up as a line edit.
    if (m_lineEdit) {
        m_lineEdit->setText(text);
    } else if (auto *spin = qobject_cast<QSpinBox *>(m_control)) {
        // The minimum shows as blank, matching what the box reports for it.
        spin->setValue(value.isValid() ? value.toInt() : spin->minimum());
    } else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(m_control)) {
        dspin->setValue(value.toDouble());
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(m_control)) {
        plain->setPlainText(text);
        // The text handler returns early while m_showing is set, so the text to fall back on is
        // recorded here.
        m_lastText = text;
    } else if (auto *box = qobject_cast<QCheckBox *>(m_control)) {
        box->setChecked(isChecked(value));
    } else if (m_info.kind == InputControlKind::RadioGroup) {
        const QList<QRadioButton *> buttons = m_control->findChildren<QRadioButton *>();
        QButtonGroup *group = buttons.isEmpty() ? nullptr : buttons.first()->group();
        if (group) {
            // An exclusive group does not let its checked button be unchecked. Lifting that for
            // the loop allows no button to be checked: with choices 1 and 2, a value of 3 clears
            // both.
            group->setExclusive(false);
            for (int i = 0; i < m_info.choices.size(); ++i)
                group->button(i)->setChecked(value.isValid() && m_info.choices.at(i).value == text);
            group->setExclusive(true);
        }
    } else if (auto *dt = qobject_cast<QDateEdit *>(m_control)) {
        dt->setDate(value.isValid() ? value.toDate() : NoDate);
    } else if (auto *dtt = qobject_cast<QDateTimeEdit *>(m_control); dtt && !qobject_cast<QTimeEdit *>(m_control)) {
        // QDateEdit and QTimeEdit both derive from QDateTimeEdit, so the date box is tested first
        // and the time box is excluded here; otherwise this branch would take them.
        dtt->setDateTime(value.isValid() ? value.toDateTime() : dtt->minimumDateTime());
    } else if (auto *te = qobject_cast<QTimeEdit *>(m_control)) {
        te->setTime(value.isValid() ? value.toTime() : QTime(0, 0));
    } else if (auto *slider = qobject_cast<QSlider *>(m_control)) {
        slider->setValue(value.toInt());
    } else if (auto *combo = qobject_cast<QComboBox *>(m_control)) {
        // An editable box shows any text; in the colour list a name that is not found gives index
        // -1, which shows no choice.
        if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentIndex(combo->findText(text));
    }
    m_showing = false;
}

bool InputFieldEditor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        Q_EMIT entered(m_info.hint, m_info.showHint);
    else if (event->type() == QEvent::FocusOut)
        Q_EMIT left();
    // The event is passed on, so the widget still handles its own focus change.
    return QWidget::eventFilter(watched, event);
}

} // namespace qv::ui
