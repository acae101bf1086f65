#include <QtTest>

#include <QLabel>
#include <QScreen>
#include <QToolButton>

#include "app/AppCore.h"
#include "run/ui/AlertManager.h"
#include "run/ui/AlertWindow.h"
#include "support/AppFolder.h"
#include "util/Clock.h"

using namespace qv;

namespace {

QList<ui::AlertWindow *> visibleAlerts()
{
    QList<ui::AlertWindow *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *alert = qobject_cast<ui::AlertWindow *>(w); alert && alert->isVisible())
            found << alert;
    return found;
}

} // namespace

class AlertsTest : public QObject
{
    Q_OBJECT

    // A fresh core and manager per test; the user counts as present unless
    // a test says otherwise.
    struct Fixture
    {
        qvtest::AppFolder folder;
        ManualClock clock;
        AppCore core{clock, options(folder)};
        ui::AlertManager alerts{core};
        std::optional<qint64> idle = 0;

        Fixture()
        {
            alerts.setIdleSource([this] { return idle; });
        }
        static AppCore::Options options(const qvtest::AppFolder &folder)
        {
            AppCore::Options o;
            o.appDir = folder.path();
            o.keyFolder = folder.keyFolder();
            return o;
        }
    };

private Q_SLOTS:
    void cleanup() { QTRY_VERIFY(visibleAlerts().isEmpty()); }

    void alertShowsCaptionTextAndPicture_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("picture");
        QTest::newRow("failed run") << "Error:"
                                    << "Table 'hdc.person' doesn't exist" << 8;
        QTest::newRow("uploaded") << "Uploaded!" << QStringLiteral("ข้อมูลได้ถูกส่งไปยังปลายทางแล้ว.") << 1;
        QTest::newRow("deleted, long text")
            << "2 script(s) has been deleted!"
            << QStringLiteral("== Script ต่อไปนี้ได้ถูกลบออกไปแล้ว. ==========\r\n\r\n1. รายงานหนึ่ง\r\n2. รายงานสอง\r\n"
                              "3. รายงานสาม\r\n4. รายงานสี่\r\n5. รายงานห้า\r\n6. รายงานหก")
            << 6;
    }
    // What the core raises is what the alert shows, in the bottom-right
    // corner, at least 320 × 110 and growing with its text.
    void alertShowsCaptionTextAndPicture()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(int, picture);
        Fixture f;
        f.core.notifier().alert(title, text, picture);

        QCOMPARE(visibleAlerts().size(), 1);
        ui::AlertWindow *alert = visibleAlerts().first();
        QCOMPARE(alert->findChild<QLabel *>("alertCaption")->text(), title);
        QCOMPARE(alert->findChild<QLabel *>("alertText")->text(), text);
        QCOMPARE(alert->property("picture").toInt(), picture);
        QVERIFY(!alert->findChild<QLabel *>("alertPicture")->pixmap().isNull());
        QVERIFY(alert->width() >= ui::AlertWindow::MinimumWidth);
        QVERIFY(alert->height() >= ui::AlertWindow::MinimumHeight);
        QVERIFY(alert->height() >= alert->findChild<QLabel *>("alertText")->sizeHint().height());
        for (const char *name : {"alertPinButton", "alertCloseButton", "alertButton"})
            QVERIFY2(!alert->findChild<QToolButton *>(name)->accessibleName().isEmpty(), name);

        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QTRY_VERIFY(area.contains(alert->frameGeometry()));
        QVERIFY(area.right() - alert->frameGeometry().right() < 20);
        QVERIFY(area.bottom() - alert->frameGeometry().bottom() < 20);
        alert->findChild<QToolButton *>("alertCloseButton")->click();
        QTRY_VERIFY(f.alerts.openAlerts().isEmpty());
    }

    // Alerts stack upwards and close up when one goes; the extra button
    // asks for the main window.
    void alertsStackAndTheButtonAsksForTheMainWindow()
    {
        Fixture f;
        ui::AlertWindow *first = f.alerts.showAlert("Uploaded!", "one", 1);
        ui::AlertWindow *second = f.alerts.showAlert("Error:", "two", 8);
        QTRY_VERIFY(second->frameGeometry().bottom() < first->frameGeometry().top());

        QSignalSpy asked(&f.alerts, &ui::AlertManager::mainWindowRequested);
        second->findChild<QToolButton *>("alertButton")->click();
        QCOMPARE(asked.size(), 1);

        const int bottom = first->frameGeometry().bottom();
        first->findChild<QToolButton *>("alertCloseButton")->click();
        QTRY_COMPARE(f.alerts.openAlerts(), QList<ui::AlertWindow *>{second});
        QTRY_COMPARE(second->frameGeometry().bottom(), bottom);
        second->close();
    }

    // Away for 5 s or more when it opens: the alert stays; back at the
    // machine: the idle timer brings it down to 5 s and it goes.
    void displayTimeFollowsIdleAndBack()
    {
        Fixture f;
        f.idle = 7;
        ui::AlertWindow *alert = f.alerts.showAlert("Uploaded!", "away", 1);
        QCOMPARE(alert->displayTime(), ui::AlertManager::AwayDisplayTime);
        QCOMPARE(f.alerts.displayTime(), ui::AlertManager::AwayDisplayTime);

        // Still away: a tick changes nothing.
        f.alerts.returnToNormalDisplayTime();
        QCOMPARE(alert->displayTime(), ui::AlertManager::AwayDisplayTime);

        QCOMPARE(f.alerts.idleTimer().interval(), ui::AlertManager::IdleCheckMs);
        QVERIFY(f.alerts.idleTimer().isActive());
        f.idle = 0;
        QPointer<ui::AlertWindow> watched = alert;
        QTRY_COMPARE_WITH_TIMEOUT(f.alerts.displayTime(), ui::AlertManager::NormalDisplayTime, 6000);
        QCOMPARE(alert->displayTime(), ui::AlertManager::NormalDisplayTime);
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 8000);
    }

    // An idle time the system does not give counts as present: normal time.
    void unknownIdleCountsAsPresent()
    {
        Fixture f;
        f.idle = std::nullopt;
        ui::AlertWindow *alert = f.alerts.showAlert("Uploaded!", "x", 1);
        QCOMPARE(alert->displayTime(), ui::AlertManager::NormalDisplayTime);
        alert->close();
    }

    // A pinned alert outlives its display time; unpinned, it goes.
    void pinnedAlertStays()
    {
        Fixture f;
        QPointer<ui::AlertWindow> alert = f.alerts.showAlert("Error:", "pinned", 8);
        alert->findChild<QToolButton *>("alertPinButton")->click();
        QVERIFY(alert->isPinned());
        alert->setDisplayTime(50);
        QTest::qWait(800);
        QVERIFY(alert && alert->isVisible());
        alert->findChild<QToolButton *>("alertPinButton")->click();
        QTRY_VERIFY(alert.isNull());
    }

    // The sound plays only when the file is in the program's folder.
    void soundOnlyWithTheFile()
    {
        Fixture f;
        QStringList played;
        f.alerts.setSoundPlayer([&](const QString &file) { played << file; });
        f.alerts.showAlert("Uploaded!", "silent", 1)->close();
        QVERIFY(played.isEmpty());

        QFile sound(f.folder.file(ui::AlertManager::SoundFile));
        QVERIFY(sound.open(QIODevice::WriteOnly));
        sound.close();
        f.alerts.showAlert("Uploaded!", "with sound", 1)->close();
        QCOMPARE(played, QStringList{f.folder.file(ui::AlertManager::SoundFile)});
    }

    // Without a player hook and without an audio device the alert still shows.
    void unplayableSoundIsIgnored()
    {
        Fixture f;
        QFile sound(f.folder.file(ui::AlertManager::SoundFile));
        QVERIFY(sound.open(QIODevice::WriteOnly));
        sound.write("not an mp3");
        sound.close();
        QPointer<ui::AlertWindow> alert = f.alerts.showAlert("Uploaded!", "x", 1);
        QVERIFY(alert && alert->isVisible());
        alert->close();
    }
};

QTEST_MAIN(AlertsTest)
#include "AlertsTest.moc"
