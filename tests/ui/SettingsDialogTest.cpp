/*
 * Tests the two halves of the settings window: choosing the hospital unit by its code, and
 * entering the default service's host, user and password. Each test builds its own Fixture with a
 * temporary folder and a core that already has a unit, without starting that core. Results are
 * compared between the widgets, the settings file read back from disk, and the profile, settings
 * and status panels in the core. Two tests take away the directory or block the settings file, and
 * expect a single message box.
 */
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/AppCore.h"
#include "data/HospitalSettings.h"
#include "data/ui/SettingsDialog.h"
#include "support/AppFolder.h"
#include "support/UiTestSupport.h"
#include "util/Clock.h"

using namespace qv;

class SettingsDialogTest : public QObject
{
    Q_OBJECT

    // A core whose profile is the unit 10953; the directory fixture holds
    // 10953 and 03814.
    struct Fixture
    {
        qvtest::AppFolder folder;
        ManualClock clock;
        // Members are built in the order they are declared, so the folder and the clock exist
        // before the core is given them.
        AppCore core{clock, options(folder)};

        explicit Fixture(bool withDirectory = true)
        {
            // The constructor body runs after the core is built, so the directory file appears
            // only then and has to be read later than that.
            if (withDirectory)
                QFile::copy(qvtest::fixturePath("hospitals.xml"), folder.file("hospitals.xml"));
            HospitalProfile p;
            p.hoscode = "10953";
            p.hosname = QStringLiteral("โรงพยาบาลบ้านนา");
            // The profile goes to the file and to the core separately, because the core was built
            // before the file was written.
            folder.writeProfile(p);
            core.setProfile(p);
        }
        // Static, because it runs while the members are still being built; it needs only the
        // folder.
        static AppCore::Options options(const qvtest::AppFolder &folder)
        {
            AppCore::Options o;
            o.appDir = folder.path();
            o.keyFolder = folder.keyFolder();
            return o;
        }
    };

    // Returns the texts of one column over the top-level rows, in the order shown.
    static QStringList column(QTreeWidget *list, int c)
    {
        QStringList values;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            values << list->topLevelItem(i)->text(c);
        return values;
    }

private Q_SLOTS:
    // Opening with the current unit shows it; a different found code enables
    // Save; fewer than 5 characters empty the list; Save writes the file,
    // the core's profile and the status panels, and the window stays open.
    void lookUpAndSaveAUnit()
    {
        Fixture f;
        test::MessageBoxRecorder boxes;
        ui::SettingsDialog dialog(f.core);
        // isVisible() of a child is true only while its window is shown, so the checks on the tick
        // depend on this call.
        dialog.show();
        auto *code = dialog.findChild<QLineEdit *>("codeEdit");
        auto *tick = dialog.findChild<QLabel *>("foundTick");
        auto *list = dialog.findChild<QTreeWidget *>("unitList");
        auto *save = dialog.findChild<QPushButton *>("saveButton");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Setting"));
        QCOMPARE(code->text(), QStringLiteral("10953"));
        QVERIFY(tick->isVisible());
        // Column 0 holds the field names and column 1 their values, so row 1 is the unit's name.
        // The extra parentheses keep the commas in the braces from splitting the macro's
        // arguments.
        QCOMPARE(column(list, 0),
                 (QStringList{"hoscode", "hosname", "address", "subdistcode", "distcode", "provcode"}));
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("โรงพยาบาลบ้านนา"));
        // The unit found is the one already saved, so there is nothing to save.
        QVERIFY(!save->isEnabled());

        // Selected first, so that typing replaces the old code.
        code->selectAll();
        QTest::keyClicks(code, "03814");
        QVERIFY(tick->isVisible());
        QVERIFY(save->isEnabled());
        QCOMPARE(list->topLevelItem(1)->text(1), QStringLiteral("โรงพยาบาลส่งเสริมสุขภาพตำบลบ้านใหม่"));

        // Leaves "0381", four characters, which is too short to look up.
        QTest::keyClick(code, Qt::Key_Backspace);
        QVERIFY(!tick->isVisible());
        QCOMPARE(list->topLevelItemCount(), 0);
        QVERIFY(!save->isEnabled());

        // Completes 03814 again, and the unit is found a second time.
        QTest::keyClicks(code, "4");
        QTest::mouseClick(save, Qt::LeftButton);
        // The saved unit is now the current one, so Save goes off again.
        QVERIFY(!save->isEnabled());
        QVERIFY(dialog.isVisible());
        const HospitalProfile saved = HospitalSettings::readProfile(f.core.settingsPath());
        QCOMPARE(saved.hoscode, QStringLiteral("03814"));
        // These two values were not typed; they come from the unit's entry in the directory.
        QCOMPARE(saved.hostype, QStringLiteral("18"));
        QCOMPARE(saved.level_service, QStringLiteral("ระดับ 1"));
        QCOMPARE(f.core.profile(), saved);
        // Panel 1 shows the code and panel 2 the name.
        QCOMPARE(f.core.statusPanel(1), QStringLiteral("03814"));
        QCOMPARE(f.core.statusPanel(2), QStringLiteral("โรงพยาบาลส่งเสริมสุขภาพตำบลบ้านใหม่"));
        // A successful save is silent.
        QVERIFY(boxes.shown().isEmpty());

        QTest::mouseClick(dialog.findChild<QPushButton *>("closeButton"), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }

    // Without the directory the window says so once and nothing is found.
    void missingDirectoryIsSaidOnce()
    {
        Fixture f(false);
        test::MessageBoxRecorder boxes;
        ui::SettingsDialog dialog(f.core);
        dialog.show();
        // Opening has already looked up the current unit, so this is a second search, and the
        // count below must still be one.
        dialog.lookUp("03814");
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().first().text, QStringLiteral("ไม่พบไฟล์ข้อมูลที่จำเป็น."));
        QVERIFY(!dialog.findChild<QLabel *>("foundTick")->isVisible());
        QVERIFY(!dialog.findChild<QPushButton *>("saveButton")->isEnabled());
    }

    // A settings file that cannot be written: the error is shown and the
    // profile and status panels keep the old unit.
    void unwritableSettingsKeepTheOldUnit()
    {
        Fixture f;
        // The file written by the fixture has to go first, since a folder cannot be created under
        // a name already in use.
        QFile::remove(f.core.settingsPath());
        QVERIFY(QDir().mkpath(f.core.settingsPath())); // a folder in the file's place
        test::MessageBoxRecorder boxes;
        ui::SettingsDialog dialog(f.core);
        dialog.show();
        dialog.lookUp("03814");
        QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
        QCOMPARE(boxes.shown().size(), 1);
        QCOMPARE(boxes.shown().first().icon, QMessageBox::Critical);
        // The message names the file, so the user can see which one could not be written.
        QVERIFY(boxes.shown().first().text.contains(f.core.settingsPath()));
        QCOMPARE(f.core.profile().hoscode, QStringLiteral("10953"));
        QCOMPARE(f.core.statusPanel(1), QStringLiteral("10953"));
        // Save stays on, so the user can try again with the same unit.
        QVERIFY(dialog.findChild<QPushButton *>("saveButton")->isEnabled());
    }

    // The default service: the password is stored protected, never shown
    // again, and an empty box keeps it.
    void defaultServiceKeepsThePasswordProtected()
    {
        Fixture f;
        test::MessageBoxRecorder boxes;
        // Contains Thai letters, so the round trip also covers text outside ASCII.
        const QString secret = QStringLiteral("s3cret-ทดสอบ");
        {
            // The first dialog ends with this block, so what the second one shows cannot come from
            // its widgets.
            ui::SettingsDialog dialog(f.core);
            dialog.show();
            QTest::keyClicks(dialog.findChild<QLineEdit *>("serviceHostEdit"), "scripts.example.test:8080");
            QTest::keyClicks(dialog.findChild<QLineEdit *>("serviceUserEdit"), "unit-user");
            auto *password = dialog.findChild<QLineEdit *>("servicePasswordEdit");
            QCOMPARE(password->echoMode(), QLineEdit::Password);
            password->setText(secret);
            QTest::mouseClick(dialog.findChild<QPushButton *>("saveServiceButton"), Qt::LeftButton);
            QVERIFY(password->text().isEmpty());
        }
        QVERIFY(boxes.shown().isEmpty());
        const AppSettings stored = AppSettings::read(f.core.settingsPath());
        QCOMPARE(stored.defaultHost, QStringLiteral("scripts.example.test:8080"));
        QCOMPARE(stored.defaultUser, QStringLiteral("unit-user"));
        // Unprotecting must give back the very text that was entered.
        QCOMPARE(f.core.unprotect(stored.defaultPassword), secret);
        QFile ini(f.core.settingsPath());
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // Searches the raw bytes of the whole file, whatever key the password might be under.
        QVERIFY(!ini.readAll().contains(secret.toUtf8()));
        // The core holds the same protected text as the file, not the readable password.
        QCOMPARE(f.core.settings().defaultPassword, stored.defaultPassword);

        ui::SettingsDialog again(f.core);
        again.show();
        QCOMPARE(again.findChild<QLineEdit *>("serviceHostEdit")->text(), stored.defaultHost);
        QVERIFY(again.findChild<QLineEdit *>("servicePasswordEdit")->text().isEmpty());
        auto *user = again.findChild<QLineEdit *>("serviceUserEdit");
        // Only the user name changes; the password box stays empty for this save.
        user->setText("other-user");
        QTest::mouseClick(again.findChild<QPushButton *>("saveServiceButton"), Qt::LeftButton);
        QCOMPARE(AppSettings::read(f.core.settingsPath()).defaultUser, QStringLiteral("other-user"));
        // The empty box did not overwrite the password, which still unprotects to the first text.
        QCOMPARE(f.core.unprotect(AppSettings::read(f.core.settingsPath()).defaultPassword), secret);
    }
};

QTEST_MAIN(SettingsDialogTest)
#include "SettingsDialogTest.moc"
