#pragma once

#include <QWidget>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace qv {
class AppCore;
}

namespace qv::ui {

// A service's diagnostic panel: "Refresh" sends the information request
// (off the main thread) and shows the raw answer, or its JSON text in the
// "JSONValue" mode; "Read JSON" lists the members of the text shown, and
// of its "scripts", on the diagnostic log.
class ServiceDiagnosticPanel : public QWidget
{
    Q_OBJECT
public:
    ServiceDiagnosticPanel(AppCore &core, const QString &serviceId, QWidget *parent = nullptr);

    bool refreshing() const { return m_refreshing; }

private:
    void refresh();
    void readJson();

    AppCore &m_core;
    QString m_serviceId;
    QComboBox *m_mode = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_readJson = nullptr;
    QPlainTextEdit *m_answer = nullptr;
    bool m_refreshing = false;
};

} // namespace qv::ui
