/*
 * Exercises the script list as model, tree view and context menu together, on a small catalog with
 * two services. Rows come from the stores and are rebuilt when the core signals a catalog change.
 * Selection runs both ways: a click in the tree changes the shared browser, and a selection made
 * in the browser changes the tree. Menu commands leave the list as signals, which the tests
 * capture with spies. Layout and click tests wait until the list is exposed, since row and column
 * geometry is needed there.
 */
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QMenu>
#include <QTreeView>
#include <QtTest>

#include "app/ScriptBrowser.h"
#include "catalog/ui/ScriptListModel.h"
#include "catalog/ui/ScriptListView.h"
#include "data/Records.h"
#include "data/Stores.h"
#include "schedule/PlanString.h"
#include "schedule/ScheduleDisplay.h"
#include "support/CatalogFolder.h"

using namespace qv;
using qv::test::CatalogFolder;

namespace {

// Titles of one group's scripts in row order. Groups are top-level rows and scripts are their
// children, so a script row number has a meaning only together with its group.
QStringList childTitles(const QAbstractItemModel &model, int group)
{
    QStringList titles;
    const QModelIndex parent = model.index(group, 0);
    for (int row = 0; row < model.rowCount(parent); ++row)
        titles << model.index(row, ui::ScriptListModel::TitleColumn, parent).data().toString();
    return titles;
}

void clickRow(QTreeView *tree, const QModelIndex &index, Qt::KeyboardModifiers modifiers = {})
{
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // tree itself. Any column's index may be passed, as the title cell of its row is used.
    const QRect rect = tree->visualRect(index.siblingAtColumn(ui::ScriptListModel::TitleColumn));
    // A row that is not laid out or lies in a collapsed group has no valid rectangle. A failure
    // here leaves this helper and skips the click, while the calling test runs on.
    QVERIFY(rect.isValid());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// Captions of the entries a user would see, top to bottom, with "-" for a separator. Hidden
// actions are left out, so a comparison also proves that an item is hidden.
QStringList visibleCaptions(const QMenu *menu)
{
    QStringList captions;
    for (const QAction *action : menu->actions())
        if (action->isVisible())
            captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return captions;
}

} // namespace

class ScriptListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One group per service in service id order, named by the raw id;
    // scripts by title within it; the captions and the schedule icon.
    void groupsByServiceAndOrdersByTitle()
    {
        CatalogFolder fixture;
        ui::ScriptListView list(fixture.core());
        // Attached before the signal is emitted, so the tester can watch the change notifications
        // of a complete reload and report broken ones as test failures.
        QAbstractItemModelTester tester(list.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        Q_EMIT fixture.core().catalogChanged(); // a reload under the tester's eyes
        const QAbstractItemModel &model = *list.treeView()->model();

        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Script Server : http://a.example/"));
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("Script Server : http://b.example/"));
        QCOMPARE(model.index(1, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Beta service"));
        QCOMPARE(childTitles(model, 0), QStringList{QStringLiteral("Report seven")});
        // Title order differs from id order here: these three have the ids 10, 7 and 9.
        QCOMPARE(childTitles(model, 1),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("Report seven B"), QStringLiteral("Zeta")}));
        // A group row is a caption, not a script, so it cannot be selected; its text spans all
        // columns. Both are checked after the reload, which must not lose them.
        QVERIFY(!(model.flags(model.index(1, 0)) & Qt::ItemIsSelectable));
        QVERIFY(list.treeView()->isFirstColumnSpanned(1, QModelIndex()));

        // The first header is empty, as that column carries an icon.
        QStringList headers;
        for (int c = 0; c < model.columnCount(); ++c)
            headers << model.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers,
                 (QStringList{QString(), QStringLiteral("รายงาน"), QStringLiteral("ประมวลครั้งต่อไป"),
                              QStringLiteral("ประมวลครั้งล่าสุด"), QStringLiteral("สถานะ")}));

        // The third script of the second group is row 2 under parent row 1. Indexes taken here
        // would not survive another reload.
        const QModelIndex alpha = model.index(0, 0, model.index(1, 0));
        const QModelIndex zeta = model.index(2, 0, model.index(1, 0));
        QCOMPARE(alpha.siblingAtColumn(ui::ScriptListModel::LastRunColumn).data().toString(),
                 scheduleDateTimeText(CatalogFolder::lastRun()));
        QCOMPARE(alpha.siblingAtColumn(ui::ScriptListModel::LastStatusColumn).data().toString(),
                 QStringLiteral("Uploaded"));
        // A script without a last run is expected to give an empty cell, not the text of an unset
        // date.
        QCOMPARE(zeta.siblingAtColumn(ui::ScriptListModel::LastRunColumn).data().toString(), QString());
        const QIcon active = alpha.data(Qt::DecorationRole).value<QIcon>();
        const QIcon idle = zeta.data(Qt::DecorationRole).value<QIcon>();
        // Two null icons would say nothing about the drawing, so both must exist first. QIcon has
        // no comparison of its own, hence the rendered pixels are compared at 16 pixels.
        QVERIFY(!active.isNull() && !idle.isNull());
        QVERIFY(active.pixmap(16).toImage() != idle.pixmap(16).toImage());
    }

    // The next-run column: the stored next run, and " [Pause.]" after it
    // for a paused plan; nothing for a script without a plan.
    void nextRunColumnShowsTheRunAndThePause()
    {
        // Changes the stored row while the fixture is being set up, before the list is created.
        // Just the plan and its enabled flag are set; the next run is left for the core to fill
        // in.
        CatalogFolder fixture([](Stores &stores) {
            auto row = stores.scripts().find(CatalogFolder::ServiceB, QStringLiteral("9"));
            row->schedule.event_cron_string = QStringLiteral("0 30 9 * * * *");
            row->schedule.event_enable = false;
            stores.scripts().update(*row);
        });
        ui::ScriptListView list(fixture.core());
        const QAbstractItemModel &model = *list.treeView()->model();
        const QModelIndex zeta = model.index(2, 0, model.index(1, 0));
        const QModelIndex alpha = model.index(0, 0, model.index(1, 0));
        // Reads the row again, because the expected text is built from the next run that was
        // stored after the setup above.
        const auto stored = fixture.core().stores().scripts().find(CatalogFolder::ServiceB, QStringLiteral("9"));
        // Makes sure a real time was worked out, even though the plan is paused; otherwise the
        // comparison below could match on an unset value.
        QVERIFY(!isUnsetDateTime(stored->schedule.event_next_run));
        QCOMPARE(zeta.siblingAtColumn(ui::ScriptListModel::NextRunColumn).data().toString(),
                 scheduleDateTimeText(stored->schedule.event_next_run) + QStringLiteral(" [Pause.]"));
        QCOMPARE(alpha.siblingAtColumn(ui::ScriptListModel::NextRunColumn).data().toString(), QString());
        // A cut-short cell shows its whole text as a tip.
        QCOMPARE(zeta.siblingAtColumn(ui::ScriptListModel::NextRunColumn).data(Qt::ToolTipRole).toString(),
                 zeta.siblingAtColumn(ui::ScriptListModel::NextRunColumn).data().toString());
    }

    // The columns fill the list's width at any size and after a reload,
    // the title taking the widest share; the icon's column keeps its width.
    void columnsShareTheListWidth()
    {
        CatalogFolder fixture;
        ui::ScriptListView list(fixture.core());
        QHeaderView *header = list.treeView()->header();
        // Run after each change of size or content. A failed check returns from this lambda alone,
        // so later steps still run.
        const auto check = [&] {
            int sum = 0;
            for (int c = 0; c < ui::ScriptListModel::ColumnCount; ++c)
                sum += header->sectionSize(c);
            // The viewport is narrower than the list wherever a frame or scroll bar takes space,
            // so its width is the one to fill. An exact match allows no rounding gap: leftover
            // pixels must go to some column.
            QCOMPARE(sum, list.treeView()->viewport()->width());
            QCOMPARE(header->sectionSize(ui::ScriptListModel::StatusColumn), 44);
            for (int c : {ui::ScriptListModel::NextRunColumn, ui::ScriptListModel::LastRunColumn,
                          ui::ScriptListModel::LastStatusColumn})
                QVERIFY(header->sectionSize(ui::ScriptListModel::TitleColumn) > header->sectionSize(c));
        };
        list.resize(420, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        check();
        list.resize(900, 300);
        // The new size may arrive later than the call. The limit of 600 lies between the two
        // widths, so the old layout at 420 cannot satisfy it and the next check sees the wide one.
        QTRY_VERIFY(list.treeView()->viewport()->width() > 600);
        check();
        // Called directly, with no wait afterwards: the widths have to be right as soon as
        // reload() returns.
        list.reload();
        check();
    }

    // Clicking selects through the browser, by service and id together;
    // Ctrl adds rows; a selection made elsewhere leaves only its own row.
    void selectionFollowsAndMultiSelects()
    {
        CatalogFolder fixture;
        ui::ScriptListView list(fixture.core());
        list.resize(600, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QTreeView *tree = list.findChild<QTreeView *>(QStringLiteral("scriptTree"));
        QVERIFY(tree);
        QCOMPARE(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
        QSignalSpy selected(&list, &ui::ScriptListView::rowsSelectedChanged);
        ScriptBrowser &browser = fixture.core().browser();
        ui::ScriptListModel *model = list.model();
        // a7 and b7 share the script id 7 under different services, so a lookup by id alone would
        // confuse them.
        const ScriptKey a7{CatalogFolder::ServiceA, QStringLiteral("7")};
        const ScriptKey b7{CatalogFolder::ServiceB, QStringLiteral("7")};
        const ScriptKey b9{CatalogFolder::ServiceB, QStringLiteral("9")};
        const ScriptKey b10{CatalogFolder::ServiceB, QStringLiteral("10")};

        clickRow(tree, model->indexOf(b7));
        QCOMPARE(browser.shownKey(), b7);
        QCOMPARE(browser.selectedService()->id, CatalogFolder::ServiceB);
        QCOMPARE(browser.view().title, QStringLiteral("Report seven B"));
        // One click may cause several signals, so the last one counts; its argument tells that
        // rows are selected.
        QVERIFY(!selected.isEmpty() && selected.last().at(0).toBool());

        // Ctrl adds the row and also makes it the shown one, so the browser moves to the other
        // service while b7 stays selected.
        clickRow(tree, model->indexOf(a7), Qt::ControlModifier);
        QCOMPARE(browser.shownKey(), a7);
        QCOMPARE(browser.selectedService()->id, CatalogFolder::ServiceA);
        clickRow(tree, model->indexOf(b10), Qt::ControlModifier);
        // The keys come in list order, not in the order of the clicks, which was b7, a7, b10.
        // Service A comes first, then Alpha (10) before Report seven B (7).
        QCOMPARE(list.selectedKeys(), (QList<ScriptKey>{a7, b10, b7}));

        // Clicking a group row selects nothing and leaves the rows alone.
        clickRow(tree, model->index(0, 0));
        // The shown script is still the one clicked last before the group row.
        QCOMPARE(browser.shownKey(), b10);

        // A schedule firing or a new service selects from outside the list.
        QVERIFY(browser.select(b9));
        // Three rows were selected before; the selection from outside replaces them all.
        QCOMPARE(list.selectedKeys(), QList<ScriptKey>{b9});
        // The current index must move along with the selection, as keyboard navigation starts from
        // it.
        QCOMPARE(model->keyAt(tree->currentIndex()), b9);
    }

    // A change of the catalog or a finished submission reloads the rows
    // and keeps what was selected.
    void reloadKeepsTheSelection()
    {
        CatalogFolder fixture;
        ui::ScriptListView list(fixture.core());
        const ScriptKey b9{CatalogFolder::ServiceB, QStringLiteral("9")};
        // Selected before the change, so that the reload has a selection to restore.
        QVERIFY(fixture.core().browser().select(b9));
        ScriptRow added;
        added.serviceId = CatalogFolder::ServiceA;
        added.id = QStringLiteral("8");
        added.title = QStringLiteral("Added later");
        // Stored before the signal is sent, because the reload takes its rows from the stores.
        fixture.core().stores().scripts().insert(added);
        Q_EMIT fixture.core().catalogChanged();
        // The new script sorts ahead of the existing one although it was inserted later, and group
        // 0 grows from one row to two.
        QCOMPARE(childTitles(*list.model(), 0),
                 (QStringList{QStringLiteral("Added later"), QStringLiteral("Report seven")}));
        // A rebuild can make old indexes invalid, so the selection has to be found again by its
        // key.
        QCOMPARE(list.selectedKeys(), QList<ScriptKey>{b9});
    }

    // "Clear schedule setting" shows only when the menu opens with Ctrl held
    // and goes at the next key release; the batch item stays hidden.
    void contextMenuCtrlRule()
    {
        CatalogFolder fixture;
        ui::ScriptListView list(fixture.core());
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QMenu *menu = list.contextMenu();
        // The menu as it opens without Ctrl, separators included. The item for clearing the
        // schedule is absent, and with Ctrl held it is expected as one more entry at the end.
        const QStringList usual{QStringLiteral("ประมวล และส่งข้อมูล เฉพาะรายการที่เลือก"),
                                QStringLiteral("-"),
                                QStringLiteral("ประมวลรายงานทั้งหมดเท่านั้น (ไม่ส่งข้อมูล)"),
                                QStringLiteral("-"),
                                QStringLiteral("ตั้งเวลาทำงาน"),
                                QStringLiteral("-"),
                                QStringLiteral("Quorvalindex Service properties"),
                                QStringLiteral("ลบ")};

        // The same menu is opened twice, so the second round also shows that visibility is decided
        // anew at each opening.
        for (const bool ctrl : {false, true}) {
            // Replaces the question about the keyboard state, so no real key has to be held. The
            // flag is captured by value because the callback stays in the list after this round.
            list.isCtrlDown = [ctrl] { return ctrl; };
            list.popupMenu(list.mapToGlobal(QPoint(10, 10)));
            QTRY_VERIFY(menu->isVisible());
            QCOMPARE(visibleCaptions(menu),
                     ctrl ? usual + QStringList{QStringLiteral("Clear schedule setting")} : usual);
            if (ctrl) {
                // The release is sent to the open menu, and the item has to vanish while the menu
                // is still showing.
                QTest::keyRelease(menu, Qt::Key_Control);
                QCOMPARE(visibleCaptions(menu), usual);
            }
            menu->close();
            // Waits for the menu to be gone, so that the next round's visibility check cannot pass
            // on the old popup.
            QTRY_VERIFY(!menu->isVisible());
        }
    }

    // The menu's commands name the selected script or its service.
    void menuCommandsCarryTheSelection()
    {
        CatalogFolder fixture;
        ui::ScriptListView list(fixture.core());
        const ScriptKey b9{CatalogFolder::ServiceB, QStringLiteral("9")};
        // The commands take their script from this selection, so it is made before any of them is
        // triggered.
        QVERIFY(fixture.core().browser().select(b9));
        // The spies are connected before the actions run, as a spy records just the signals sent
        // after its creation.
        QSignalSpy properties(&list, &ui::ScriptListView::servicePropertiesRequested);
        QSignalSpy removal(&list, &ui::ScriptListView::removeServiceRequested);
        QSignalSpy schedule(&list, &ui::ScriptListView::scheduleRequested);
        QSignalSpy runSelected(&list, &ui::ScriptListView::runSelectedRequested);
        QSignalSpy runAll(&list, &ui::ScriptListView::runAllRequested);
        QSignalSpy clear(&list, &ui::ScriptListView::clearScheduleRequested);
        // Finds an action by object name and fires it without opening the menu. A missing action
        // fails the test and leaves this lambda before the pointer is used.
        const auto trigger = [&](const char *name) {
            QAction *action = list.contextMenu()->findChild<QAction *>(QString::fromLatin1(name));
            QVERIFY2(action, name);
            action->trigger();
        };
        trigger("servicePropertiesAction");
        trigger("removeServiceAction");
        trigger("scheduleAction");
        trigger("runSelectedAndSubmitAction");
        trigger("runAllAction");
        trigger("clearScheduleAction");
        // The two service commands carry the service id alone, while the schedule command carries
        // the full key, since script ids repeat between services.
        QCOMPARE(properties.takeFirst().at(0).toString(), CatalogFolder::ServiceB);
        QCOMPARE(removal.takeFirst().at(0).toString(), CatalogFolder::ServiceB);
        QCOMPARE(schedule.takeFirst().at(0).value<ScriptKey>(), b9);
        // The flag tells the two run commands apart: runSelectedAndSubmitAction sends true and
        // runAllAction sends false.
        QCOMPARE(runSelected.takeFirst().at(0).toBool(), true);
        QCOMPARE(runAll.takeFirst().at(0).toBool(), false);
        QCOMPARE(clear.size(), 1);
    }
};

// Supplies main() with the application object that widgets need. The include after it brings in
// the generated meta-object code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(ScriptListTest)
#include "ScriptListTest.moc"
