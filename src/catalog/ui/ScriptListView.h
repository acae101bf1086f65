#pragma once

#include <QList>
#include <QWidget>
#include <functional>

#include "app/ScriptKey.h"

class QAction;
class QMenu;
class QTreeView;

namespace qv {
class AppCore;

namespace ui {

class ScriptListModel;

// The script list of the main window's left panel: every script of every
// registered service, grouped by service; selecting one shows it through the
// core's script browser. Its context menu (also the drop-down of the run
// button) asks the window for the commands that need one.
class ScriptListView : public QWidget
{
    Q_OBJECT
public:
    explicit ScriptListView(AppCore &core, QWidget *parent = nullptr);

    // The selected rows, in list order.
    QList<ScriptKey> selectedKeys() const;
    bool hasSelectedRows() const;
    QMenu *contextMenu() const { return m_menu; }
    QTreeView *treeView() const { return m_tree; }
    ScriptListModel *model() const { return m_model; }

    // Whether Ctrl is held as the menu opens: "Clear schedule setting" is
    // offered only then. Tests replace it.
    std::function<bool()> isCtrlDown;
    // Opens the context menu at a screen position.
    void popupMenu(const QPoint &globalPos);
    // A key release hides "Clear schedule setting" again.
    void hideClearScheduleItem();

    // Reads the scripts store again, keeping the selection.
    void reload();

Q_SIGNALS:
    void runSelectedRequested(bool submit);
    void runAllRequested(bool submit);
    void scheduleRequested(const qv::ScriptKey &key);
    // "Clear schedule setting" clears the schedules of every script; the key
    // is the script the menu was opened on.
    void clearScheduleRequested(const qv::ScriptKey &key);
    void servicePropertiesRequested(const QString &serviceId);
    void removeServiceRequested(const QString &serviceId);
    // Whether at least one row is selected (the run and schedule commands
    // follow it).
    void rowsSelectedChanged(bool any);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int StatusColumnWidth = 44;
    void fitColumns();
    void buildMenu();
    QAction *addMenuAction(const QString &name, const QString &caption);
    void onCurrentChanged(const QModelIndex &current);
    void followBrowser(const ScriptKey &key);
    void selectOnly(const ScriptKey &key);
    ScriptKey commandKey() const;
    QString commandServiceId() const;

    AppCore &m_core;
    QTreeView *m_tree = nullptr;
    ScriptListModel *m_model = nullptr;
    QMenu *m_menu = nullptr;
    QAction *m_clearSchedule = nullptr;
    bool m_selectingFromList = false; // the list itself asked the browser
    bool m_followingBrowser = false;  // the list is being moved by code
};

} // namespace ui
} // namespace qv
