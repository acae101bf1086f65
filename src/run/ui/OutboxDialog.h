#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;

namespace qv {
class AppCore;

namespace ui {

// The uploads the collectors have not acknowledged: file id, address,
// attempts, last status and next attempt, with "Retry now" (the selected
// file, or everything when none is selected) and "Drop" (asks first). The
// retry goes through the core's worker; the list follows when it ends.
class OutboxDialog : public QDialog
{
    Q_OBJECT
public:
    explicit OutboxDialog(AppCore &core, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }
    // Reads the outbox again.
    void refresh();

private:
    QString selectedFileId() const;
    void retryNow();
    void dropSelected();
    void updateButtons();

    AppCore &m_core;
    QTableWidget *m_table = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_dropButton = nullptr;
    bool m_waiting = false; // a retry of ours is in the worker
};

} // namespace ui
} // namespace qv
