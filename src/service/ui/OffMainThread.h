#pragma once

#include <QObject>
#include <QThread>
#include <memory>

namespace qv::ui {

// Runs `work` on a thread of its own and hands its result to `done` on the
// context's thread, so a window stays responsive while it waits for the
// network or a database. When the context is gone by then, `done` is not
// called.
template<typename Work, typename Done>
void runOffMainThread(QObject *context, Work work, Done done)
{
    using Result = decltype(work());
    auto result = std::make_shared<Result>();
    QThread *thread = QThread::create([result, work = std::move(work)]() mutable { *result = work(); });
    QObject::connect(thread, &QThread::finished, context,
                     [result, done = std::move(done)]() mutable { done(*result); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace qv::ui
