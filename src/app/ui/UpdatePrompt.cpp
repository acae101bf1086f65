#include "app/ui/UpdatePrompt.h"

#include "app/AppCore.h"
#include "app/update/UpdateTexts.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <memory>

namespace qv::ui {

using update::CheckResult;

UpdatePrompt::UpdatePrompt(AppCore &core, QWidget *dialogParent, QObject *parent)
    : QObject(parent),
      m_core(core),
      m_dialogParent(dialogParent),
      m_timer(new QTimer(this)),
      m_publicKey(update::builtInPublicKey()),
      m_programDir(QCoreApplication::applicationDirPath())
{
    m_timer->setObjectName(QStringLiteral("updateTimer"));
    m_timer->setInterval(updatetexts::FirstCheckMs);
    connect(m_timer, &QTimer::timeout, this, [this] { startCheck(false); });
    m_timer->start();
}

// A check still on its thread finishes there; its answer then has nobody
// to go to and is dropped.
UpdatePrompt::~UpdatePrompt() = default;

void UpdatePrompt::checkNow()
{
    startCheck(true);
}

update::UpdateChecker UpdatePrompt::checker() const
{
    return update::UpdateChecker(m_core.appDir(), update::UpdateChecker::configuredUrl(m_core.settingsPath()),
                                 m_publicKey, QStringLiteral(QUORVALINDEX_VERSION));
}

void UpdatePrompt::startCheck(bool manual)
{
    if (m_timer->interval() != updatetexts::CheckIntervalMs)
        m_timer->setInterval(updatetexts::CheckIntervalMs);
    if (m_checking) {
        // One check at a time; the user who asked meanwhile gets its answer.
        m_manualWaiting = m_manualWaiting || manual;
        return;
    }
    m_checking = true;
    m_manualWaiting = manual;
    auto result = std::make_shared<CheckResult>();
    QThread *thread = QThread::create([checker = checker(), result]() mutable {
        // Nothing may leave the thread: a failure counts as unreachable.
        try {
            *result = checker.check();
        } catch (const std::exception &e) {
            result->status = CheckResult::Unreachable;
            result->reason = QString::fromUtf8(e.what());
        }
    });
    connect(thread, &QThread::finished, this, [this, result] { finishCheck(*result, m_manualWaiting); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void UpdatePrompt::finishCheck(const CheckResult &result, bool manual)
{
    if (!update::isNewVersionAvailable(result)) {
        m_checking = false;
        // An unreachable address or an untrusted file was logged by the
        // check; only the user who asked is told.
        if (manual)
            note(result.status == CheckResult::Rejected ? QMessageBox::Warning : QMessageBox::Information,
                 update::manualCheckText(result));
        Q_EMIT checked(result.status);
        return;
    }
    const QMessageBox::StandardButton answer = messageBoxes::ask(
        m_dialogParent,
        {QMessageBox::Question, QString::fromUtf8(updatetexts::QuestionCaption), update::questionText(result),
         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes});
    if (answer != QMessageBox::Yes) {
        // No more automatic checks in this run; the menu command still works.
        m_timer->stop();
        m_checking = false;
        Q_EMIT checked(result.status);
        return;
    }
    install(result);
}

void UpdatePrompt::install(const CheckResult &result)
{
    // A system package is updated by the system's package manager, never by
    // the program replacing its own files.
    if (update::updatedByPackageManager(m_programDir)) {
        m_checking = false;
        note(QMessageBox::Information, update::packageManagerText(result.info.version));
        Q_EMIT checked(result.status);
        return;
    }
    auto reason = std::make_shared<QString>();
    QThread *thread = QThread::create([checker = checker(), result, reason]() mutable {
        try {
            *reason = checker.downloadAndStage(result);
        } catch (const std::exception &e) {
            *reason = QString::fromUtf8(e.what());
        }
    });
    connect(thread, &QThread::finished, this, [this, reason, result] {
        m_checking = false;
        if (!reason->isEmpty()) {
            note(QMessageBox::Warning, *reason);
        } else {
            Q_EMIT exitRequested();
        }
        Q_EMIT checked(result.status);
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void UpdatePrompt::note(QMessageBox::Icon icon, const QString &text)
{
    messageBoxes::inform(m_dialogParent, {icon, QStringLiteral("Quorvalindex"), text});
}

} // namespace qv::ui
