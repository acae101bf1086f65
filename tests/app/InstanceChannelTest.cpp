/*
 * Checks how a second start of the program reaches the instance that already holds a folder. The
 * server lives on the test's main thread and needs its event loop, while the blocking client calls
 * run in threads of their own, so waiting for a client must keep that loop turning. The tests
 * cover the channel name, the order of commands and the case where no instance is there.
 */
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <future>
#include <gtest/gtest.h>

#include "app/InstanceClient.h"
#include "app/InstanceServer.h"
#include "platform/SingleInstance.h"

using qv::InstanceServer;
using qv::SingleInstance;

namespace {

// Turns the event loop until `done` is ready (the client runs in a thread
// of its own and blocks on its socket).
template<typename T>
T await(std::future<T> &done)
{
    // A zero timeout only polls. Blocking on the future here would deadlock, because the client
    // waits for a server that answers from this thread's event loop.
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done.get();
}

// The status stays empty when no running instance took the command, which keeps that case apart
// from an exit status of 0.
struct Sent
{
    std::optional<int> status;
    QString out;
    QString err;
};

Sent handOver(const QString &folder, const QStringList &commandLine)
{
    Sent sent;
    QTextStream out(&sent.out);
    QTextStream err(&sent.err);
    sent.status = qv::instanceclient::handOver(folder, commandLine, out, err);
    return sent;
}

} // namespace

TEST(InstanceChannel, OneNamePerFolderHoweverItIsSpelled)
{
    QTemporaryDir dir;
    const QString a = dir.path() + "/a";
    const QString b = dir.path() + "/b";
    QDir().mkpath(a);
    QDir().mkpath(b);
    ASSERT_TRUE(QFile::link(a, dir.path() + "/link-to-a"));
    const QString name = SingleInstance::channelNameFor(a);
    // A trailing slash, a detour through ".." and a symbolic link all lead to folder a, so a lock
    // on one spelling must hold for the others.
    for (const QString &spelling : {a + "/", dir.path() + "/b/../a", dir.path() + "/link-to-a"})
        EXPECT_EQ(SingleInstance::channelNameFor(spelling), name) << spelling.toStdString();
    EXPECT_NE(SingleInstance::channelNameFor(b), name);
}

// Commands arriving while one runs wait their turn, even when the running
// one turns the event loop (as a run waiting for the worker does); a second
// start's activation is answered at once.
TEST(InstanceChannel, CommandsRunOneAtATimeInArrivalOrder)
{
    QTemporaryDir dir;
    SingleInstance instance(dir.path());
    ASSERT_EQ(instance.acquire(), SingleInstance::Result::Primary);
    ASSERT_NE(instance.server(), nullptr) << instance.listenError().toStdString();

    int running = 0;
    int mostAtOnce = 0;
    QStringList order;
    std::future<Sent> second;
    std::future<bool> activated;
    InstanceServer server(instance.server(), [&](const QStringList &commandLine, QTextStream &out, QTextStream &err) {
        // The handler runs on the main thread, so plain counters suffice. If the server started a
        // second command from the nested loop below, running would reach 2 and mostAtOnce would
        // keep that peak.
        mostAtOnce = std::max(mostAtOnce, ++running);
        order << commandLine.join(' ');
        // The second command and an activation arrive while the first runs.
        if (commandLine.first() == "first") {
            // The futures live outside the handler because the destructor of one from std::async
            // waits for its thread; as locals they would block the very loop the clients depend
            // on.
            second = std::async(std::launch::async, [&] { return handOver(dir.path(), {"second", "0", "a b"}); });
            activated = std::async(std::launch::async, [&] { return qv::instanceclient::activate(dir.path()); });
        }
        // For 300 ms this nested loop gives the server the chance to read the second command and
        // the activation while the first is unfinished.
        QEventLoop wait;
        QTimer::singleShot(300, &wait, &QEventLoop::quit);
        wait.exec();
        out << "done " << commandLine.join(' ') << Qt::endl;
        err << "ค่า " << commandLine.value(1) << Qt::endl;
        --running;
        // The second word becomes the exit status the client receives: "first 3" gives 3.
        return commandLine.value(1).toInt();
    });
    int activations = 0;
    QObject::connect(&server, &InstanceServer::activationRequested, [&] { ++activations; });

    auto first = std::async(std::launch::async, [&] { return handOver(dir.path(), {"first", "3"}); });
    const Sent one = await(first);
    ASSERT_TRUE(second.valid());
    EXPECT_TRUE(await(activated));
    const Sent two = await(second);

    EXPECT_EQ(one.status, 3);
    EXPECT_EQ(one.out, "done first 3\n");
    EXPECT_EQ(one.err, "ค่า 3\n");
    EXPECT_EQ(two.status, 0);
    EXPECT_EQ(two.out, "done second 0 a b\n");
    EXPECT_EQ(order, (QStringList{"first 3", "second 0 a b"}));
    EXPECT_EQ(mostAtOnce, 1);
    EXPECT_EQ(activations, 1);
}

TEST(InstanceChannel, NoInstanceMeansNoHandOver)
{
    QTemporaryDir dir;
    EXPECT_FALSE(handOver(dir.path(), {"sync"}).status.has_value());
    EXPECT_FALSE(qv::instanceclient::activate(dir.path()));
}
