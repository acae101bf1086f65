/*
 * Checks that the self-check window does its work away from the window's thread. A small local
 * HTTP server living in the test's own thread answers 503, so the check gets its reply only if
 * that thread keeps turning its event loop. The test then reads the listed findings, their colours
 * and the summary, and finally destroys the window during a second check, before the core shuts
 * down.
 */
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "app/AppCore.h"
#include "app/ServiceController.h"
#include "app/ui/SelfCheckWindow.h"
#include "data/Stores.h"
#include "support/AppFolder.h"
#include "support/TestSupport.h"
#include "util/Clock.h"

using namespace qv;

class SelfCheckWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The service answers only from this thread's event loop: the check gets
    // its answer (and not a time-out) only when the window's thread is free
    // while the check waits. The findings then show, OK and FAIL apart.
    void checksOffTheWindowThreadAndShowsEachFinding()
    {
        QTcpServer gate;
        // No port is given, so the system picks a free one; serverPort() supplies it for the
        // service address below.
        QVERIFY(gate.listen(QHostAddress::LocalHost));
        // Stays null until the window exists, so a connection made while the core starts is not
        // taken for one from the check.
        ui::SelfCheckWindow *window = nullptr;
        bool checkingWhenAsked = false;
        int connections = 0;
        connect(&gate, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = gate.nextPendingConnection()) {
                ++connections;
                // Sampled as the request comes in, when the window must still say that it is
                // checking. Each connection overwrites the value, so the latest one counts.
                checkingWhenAsked = window && window->isChecking()
                    && window->findChild<QLabel *>("checkSummary")->text() == QLatin1String("Checking...");
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // A complete reply with an empty body: the zero length and the close tell the
                    // client not to wait for more.
                    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
            }
        });

        qvtest::AppFolder folder;
        folder.writeProfile(qvtest::AppFolder::sampleProfile());
        {
            // The scope ends before the core starts, so the core alone has the folder's stores
            // open.
            Stores stores;
            stores.setFolder(folder.path());
            folder.addService(stores, QStringLiteral("http://127.0.0.1:%1/svc").arg(gate.serverPort()),
                              QStringLiteral("Gate service"), {}, QString());
            stores.saveRegScripts();
            stores.saveScripts();
        }
        ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        AppCore core(clock, options);
        core.start({});
        // Keeps timed synchronising from connecting to the gate, which could be mistaken for the
        // check.
        core.services().syncTimer().stop();
        {
            ui::SelfCheckWindow w(core);
            window = &w;
            w.show();
            w.startCheck();
            QVERIFY(w.isChecking());
            QVERIFY(!w.findChild<QPushButton *>("checkAgainButton")->isEnabled());
            // Created before the event loop turns again. The polling below turns it, and that lets
            // the gate answer.
            QSignalSpy finished(&w, &ui::SelfCheckWindow::checkFinished);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
            QVERIFY(connections >= 1);
            QVERIFY(checkingWhenAsked);

            auto *list = w.findChild<QListWidget *>("checkLines");
            QStringList lines;
            for (int i = 0; i < list->count(); ++i)
                lines << list->item(i)->text();
            const QStringList service = lines.filter(QStringLiteral("service http://127.0.0.1"));
            QCOMPARE(service.size(), 1);
            QVERIFY2(service.first().startsWith(QLatin1String("FAIL")), qPrintable(service.first()));
            QVERIFY2(service.first().contains(QLatin1String("503")), qPrintable(service.first()));
            const QStringList folders = lines.filter(QStringLiteral("Export"));
            QVERIFY2(!folders.isEmpty() && folders.first().startsWith(QLatin1String("OK")),
                     qPrintable(lines.join('\n')));
            for (int i = 0; i < list->count(); ++i) {
                const bool ok = list->item(i)->text().startsWith(QLatin1String("OK"));
                // A line that does not start with OK must be red, so no third kind of finding
                // passes.
                QCOMPARE(list->item(i)->foreground().color(), ok ? QColor(0, 128, 0) : QColor(192, 0, 0));
            }
            int failed = 0;
            // A true comparison adds 1. The total includes the 503 service, so the summary must
            // report at least one failure.
            for (const QString &line : lines)
                failed += line.startsWith(QLatin1String("FAIL"));
            QCOMPARE(w.findChild<QLabel *>("checkSummary")->text(), QStringLiteral("%1 check(s) failed").arg(failed));
            QVERIFY(w.findChild<QPushButton *>("checkAgainButton")->isEnabled());

            // Closed in the middle of a second check: the window goes away
            // only after the check let go of the core.
            gate.close();
            w.startCheck();
            QVERIFY(w.isChecking());
            // Reset before the window is destroyed at the end of this scope, so the connection
            // handler cannot reach a dead window.
            window = nullptr;
        }
        core.shutdown();
    }
};

QTEST_MAIN(SelfCheckWindowTest)
#include "SelfCheckWindowTest.moc"
