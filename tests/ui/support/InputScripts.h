#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <memory>

#include "app/AppCore.h"
#include "app/ScriptBrowser.h"
#include "app/ServiceController.h"
#include "data/Stores.h"
#include "support/AppFolder.h"
#include "util/Clock.h"

namespace qv::test {

// An application folder with input scripts of the table qv_tally (every
// input control kind, tests/data/fixtures/input_tally.txt), a query script
// to move the selection to, and a started core on it.
struct InputScripts
{
    // Types any text, Thai included, one key at a time (QTest::keyClicks takes Latin-1 only).
    static void typeText(QWidget *widget, const QString &text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    static inline const QString Service = QStringLiteral("http://127.0.0.1:1/svc");
    static inline const QString Form = QStringLiteral("30");
    static inline const QString Grid = QStringLiteral("31");
    static inline const QString Query = QStringLiteral("40");

    // The fixture document; extra sections are appended, and without the
    // year default the rows do not depend on the clock.
    static QString document(bool grid, bool yearDefault = true, const QString &extra = QString())
    {
        QFile f(qvtest::fixturePath(QStringLiteral("input_tally.txt")));
        f.open(QIODevice::ReadOnly);
        QString text = QString::fromUtf8(f.readAll());
        if (grid)
            text.replace(QStringLiteral("SCRIPT_FLOW=FORM_INPUT"), QStringLiteral("SCRIPT_FLOW=DATA_GRID"));
        if (!yearDefault)
            text.replace(QStringLiteral(" field_default_value=\":rep_year\""), QString());
        return text + extra;
    }

    // Writes the stores with the scripts (id, document) and starts a core.
    void start(const QList<std::pair<QString, QString>> &inputScripts)
    {
        folder.writeProfile(qvtest::AppFolder::sampleProfile());
        {
            Stores stores;
            stores.setFolder(folder.path());
            folder.addService(stores, Service, QStringLiteral("บริการ"), {}, {});
            for (const auto &[id, text] : inputScripts)
                qvtest::AppFolder::addScript(stores, Service, id, QStringLiteral("แบบ ") + id, text);
            qvtest::AppFolder::addScript(stores, Service, Query, QStringLiteral("คำสั่ง"), QStringLiteral("SELECT 1"));
            stores.saveRegScripts();
            stores.saveScripts();
        }
        AppCore::Options options;
        options.appDir = folder.path();
        options.keyFolder = folder.keyFolder();
        core = std::make_unique<AppCore>(clock, options);
        core->start({});
        core->services().syncTimer().stop();
    }

    bool select(const QString &id) { return core->browser().select({Service, id}); }
    QString dataFile() const { return folder.file(QStringLiteral("Data/data_qv_tally.xml")); }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The data file the command line writes for the same rows, in a folder
    // of its own with the same scripts: each entry is one call of `input`.
    QByteArray dataFileFromCommandLine(const QList<QStringList> &calls)
    {
        qvtest::AppFolder other;
        other.writeProfile(qvtest::AppFolder::sampleProfile());
        for (const QString &store : {QStringLiteral("reg_scripts.xml"), QStringLiteral("scripts.xml")})
            QFile::copy(folder.file(store), other.file(store));
        for (const QStringList &args : calls) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QUORVALINDEX_KEY_DIR"), other.keyFolder());
            env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
            p.setProcessEnvironment(env);
            p.start(qEnvironmentVariable("QV_PROGRAM", QStringLiteral(QV_BINARY_DIR "/src/quorvalindex")),
                    QStringList{QStringLiteral("--home"), other.path(), QStringLiteral("input")} + args);
            if (!p.waitForFinished(60000) || p.exitCode() != 0) {
                qWarning("input %s failed: %s", qPrintable(args.join(QLatin1Char(' '))),
                         p.readAllStandardError().constData());
                return {};
            }
        }
        return read(other.file(QStringLiteral("Data/data_qv_tally.xml")));
    }

    qvtest::AppFolder folder;
    ManualClock clock{QDateTime(QDate(2014, 11, 5), QTime(9, 0))};
    std::unique_ptr<AppCore> core;
};

} // namespace qv::test
