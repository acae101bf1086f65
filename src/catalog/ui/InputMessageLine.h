#pragma once

#include <QLabel>

namespace qv::ui {

// The line under an input view that says why a value or a layout was
// refused; hidden while there is nothing to say.
class InputMessageLine : public QLabel
{
    Q_OBJECT
public:
    explicit InputMessageLine(QWidget *parent = nullptr);

    QString message() const { return isHidden() ? QString() : text(); }
    void showMessage(const QString &message);
};

} // namespace qv::ui
