#include "schedule/EventList.h"
#include "schedule/PlanString.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qv;

namespace {

QDateTime at(int month, int day, int hour, int minute, int second = 0, int year = 2014)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

// One event on a manual clock, counting and recording its firings.
struct EventFixture : ::testing::Test
{
    ManualClock clock{at(11, 5, 9, 0)};
    EventList list{clock};
    QList<QDateTime> firedAt;      // the clock at each firing
    QList<QDateTime> nextAtFiring; // the event's next time as its handler sees it

    ScheduledEvent *make(const QString &plan, bool start = true)
    {
        ScheduledEvent *e = list.add();
        e->setName(QStringLiteral("t1") + QString::number(list.count()));
        e->setHandler([this](ScheduledEvent &ev) {
            firedAt << clock.now();
            nextAtFiring << ev.nextEvent();
        });
        e->setPlan(plan);
        if (start)
            e->run();
        return e;
    }
    void moveTo(const QDateTime &t)
    {
        clock.set(t);
        list.checkNow();
    }
};

} // namespace

TEST_F(EventFixture, FiresOncePerMomentFromTheInjectedClock)
{
    ScheduledEvent *e = make("0 5 8 * * * *");
    EXPECT_TRUE(e->isRunning());
    EXPECT_EQ(e->nextEvent(), at(11, 6, 8, 5));

    moveTo(at(11, 6, 8, 4, 59));
    EXPECT_TRUE(firedAt.isEmpty());
    moveTo(at(11, 6, 8, 5));
    moveTo(at(11, 6, 8, 5, 30));
    ASSERT_EQ(firedAt.size(), 1);
    EXPECT_EQ(nextAtFiring.value(0), at(11, 7, 8, 5));
    EXPECT_EQ(e->lastFired(), at(11, 6, 8, 5));
    moveTo(at(11, 7, 8, 5));
    EXPECT_EQ(firedAt.size(), 2);
}

TEST_F(EventFixture, LastMomentStopsTheEventByItself)
{
    // A one-time plan: at its firing the next time is already zero.
    ScheduledEvent *once = make("0 5 8 31 1 * 2015");
    ScheduledEvent *bounded = make("0 0 12 * * * *", false);
    bounded->setValidTo(at(11, 6, 12, 0));
    bounded->run();

    moveTo(at(11, 5, 12, 0));
    moveTo(at(11, 6, 12, 0));
    EXPECT_FALSE(bounded->isRunning());
    moveTo(at(11, 7, 12, 0)); // after valid-to
    moveTo(at(1, 31, 8, 5, 0, 2015));
    EXPECT_FALSE(once->isRunning());
    moveTo(at(1, 31, 8, 5, 0, 2016));

    ASSERT_EQ(firedAt.size(), 3);
    EXPECT_EQ(firedAt[2], at(1, 31, 8, 5, 0, 2015));
    EXPECT_TRUE(isUnsetDateTime(nextAtFiring[1])); // bounded, last moment
    EXPECT_TRUE(isUnsetDateTime(nextAtFiring[2])); // once
    EXPECT_TRUE(isUnsetDateTime(once->nextEvent()));
}

TEST_F(EventFixture, StoppedOrPausedEventsNeverFire)
{
    ScheduledEvent *paused = make("0 5 8 * * * *", false);
    ScheduledEvent *stopped = make("0 5 8 * * * *");
    stopped->stop();
    // A paused event still knows its next time.
    EXPECT_EQ(paused->nextEvent(), at(11, 6, 8, 5));
    moveTo(at(11, 6, 8, 5));
    paused->checkNow();
    stopped->checkNow();
    EXPECT_TRUE(firedAt.isEmpty());

    // Started again, it does not replay what passed while it was stopped.
    stopped->run();
    EXPECT_EQ(stopped->nextEvent(), at(11, 7, 8, 5));
    moveTo(at(11, 7, 8, 5));
    EXPECT_EQ(firedAt.size(), 1);
}

TEST_F(EventFixture, TwoEventsDueAtOnceBothFire)
{
    QStringList names;
    for (int i = 0; i < 2; ++i) {
        ScheduledEvent *e = make("0 0 10 * * * *");
        e->setHandler([&names](ScheduledEvent &ev) { names << ev.name(); });
    }
    moveTo(at(11, 5, 10, 0));
    EXPECT_EQ(names, QStringList({"t11", "t12"}));
}

TEST_F(EventFixture, ClockGoingBackNeverRepeatsAMoment)
{
    ScheduledEvent *e = make("0 5 8 * * * *");
    moveTo(at(11, 6, 8, 5));
    ASSERT_EQ(firedAt.size(), 1);

    // Back a few minutes, then through the same moment again.
    moveTo(at(11, 6, 8, 0));
    moveTo(at(11, 6, 8, 5));
    // Back a whole day: the earlier day's moment was fired before that.
    moveTo(at(11, 5, 8, 0));
    moveTo(at(11, 5, 8, 5));
    EXPECT_EQ(firedAt.size(), 1);
    EXPECT_EQ(e->nextEvent(), at(11, 7, 8, 5));
    moveTo(at(11, 7, 8, 5));
    EXPECT_EQ(firedAt.size(), 2);
}

TEST_F(EventFixture, ClockSetFarAheadAndBackRecovers)
{
    ScheduledEvent *e = make("0 5 8 * * * *");
    moveTo(at(11, 5, 9, 0, 0, 2015)); // a year ahead: nothing within grace
    EXPECT_TRUE(firedAt.isEmpty());
    moveTo(at(11, 5, 9, 30)); // corrected
    EXPECT_EQ(e->nextEvent(), at(11, 6, 8, 5));
    moveTo(at(11, 6, 8, 5));
    EXPECT_EQ(firedAt.size(), 1);
}

TEST_F(EventFixture, MissedMomentsFollowTheGracePeriod)
{
    list.setGracePeriodSecs(15 * 60);
    make("0 5 8 * * * *");
    make("0 * * * * * *"); // every minute

    // Woken 10 minutes after 08:05: each event fires once, not once per missed minute.
    clock.set(at(11, 6, 7, 59));
    list.checkNow();
    firedAt.clear();
    moveTo(at(11, 6, 8, 15));
    EXPECT_EQ(firedAt.size(), 2);

    // Woken an hour after 08:05 the next day: the daily moment is skipped,
    // the every-minute one fires once for its latest minutes.
    firedAt.clear();
    moveTo(at(11, 7, 9, 5, 30));
    EXPECT_EQ(firedAt.size(), 1);
    EXPECT_EQ(list.events()[0]->nextEvent(), at(11, 8, 8, 5));
    EXPECT_EQ(list.events()[1]->nextEvent(), at(11, 7, 9, 6));
}

TEST_F(EventFixture, MomentsBeforeStartAreNotReplayed)
{
    clock.set(at(11, 6, 8, 6)); // the program starts a minute after the moment
    ScheduledEvent *e = make("0 5 8 * * * *");
    list.checkNow();
    EXPECT_TRUE(firedAt.isEmpty());
    EXPECT_EQ(e->nextEvent(), at(11, 7, 8, 5));
}

TEST_F(EventFixture, MalformedPlanLeavesTheEventStopped)
{
    ScheduledEvent *e = make("0 5 8 * * * *");
    EXPECT_THROW(e->setPlan("0 5 8 * *"), Error);
    EXPECT_FALSE(e->isRunning());
    EXPECT_FALSE(e->run());
    EXPECT_TRUE(isUnsetDateTime(e->nextEvent()));
    moveTo(at(11, 6, 8, 5));
    EXPECT_TRUE(firedAt.isEmpty());
}

TEST_F(EventFixture, HandlerMayRemoveEvents)
{
    ScheduledEvent *first = make("0 0 10 * * * *");
    make("0 0 10 * * * *");
    int calls = 0;
    first->setHandler([&](ScheduledEvent &ev) {
        ++calls;
        list.remove(&ev);
    });
    list.events()[1]->setHandler([&](ScheduledEvent &) { ++calls; });
    moveTo(at(11, 5, 10, 0));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(list.count(), 1);

    list.events()[0]->setHandler([&](ScheduledEvent &) {
        ++calls;
        list.clear();
    });
    moveTo(at(11, 6, 10, 0));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(list.count(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(EventFixture, EventFiresAgainAfterItsHandlerThrew)
{
    ScheduledEvent *e = make("0 5 8 * * * *");
    int calls = 0;
    e->setHandler([&](ScheduledEvent &) {
        if (++calls == 1)
            throw Error(QStringLiteral("upload failed"));
    });
    EXPECT_THROW(moveTo(at(11, 6, 8, 5)), Error);
    EXPECT_FALSE(e->isFiring());
    moveTo(at(11, 7, 8, 5));
    EXPECT_EQ(calls, 2);
}

// A handler still busy when the clock passes its event's next moment: with a
// nested event loop (a message box, an upload showing progress) the event's
// own timer comes due inside the handler. Afterwards the event arms itself
// from the clock: the missed moment fires once within the grace period and
// is skipped beyond it; no moment fires twice.
TEST(ScheduledEventTimer, BusyHandlerArmsTheEventAgainAfterwards)
{
    struct Case
    {
        const char *name;
        bool nestedLoop;
        QTime busyUntil;           // the clock when the first handler returns
        QList<QTime> firedMoments; // the moments fired, in order
    };
    const QTime first(9, 0, 1), second(9, 0, 2);
    const Case cases[] = {
        {"nested loop, within grace", true, QTime(9, 0, 2, 500), {first, second}},
        {"nested loop, beyond grace", true, QTime(9, 20, 0), {first}},
        {"blocked, within grace", false, QTime(9, 0, 2, 500), {first, second}},
        {"blocked, beyond grace", false, QTime(9, 20, 0), {first}},
    };
    const QDate day(2014, 11, 5);
    for (const Case &c : cases) {
        ManualClock clock(QDateTime(day, QTime(9, 0)));
        EventList list(clock);
        ScheduledEvent *e = list.add();
        e->setPlan("1,2 0 9 * * * *");
        QList<QTime> fired;
        e->setHandler([&](ScheduledEvent &ev) {
            fired << ev.lastFired().time();
            if (fired.size() > 1)
                return;
            clock.set(QDateTime(day, c.busyUntil));
            if (c.nestedLoop) {
                // The event's timer (due in 50 ms) expires before this one.
                QEventLoop loop;
                QTimer::singleShot(500, Qt::PreciseTimer, &loop, &QEventLoop::quit);
                loop.exec();
            }
        });
        ASSERT_TRUE(e->run());
        clock.set(QDateTime(day, QTime(9, 0, 1, 950))); // the next moment is 50 ms ahead at the firing
        list.checkNow();
        ASSERT_EQ(fired.size(), 1) << c.name;

        const QDateTime tomorrow(day.addDays(1), first);
        QElapsedTimer wait;
        wait.start();
        while ((fired.size() < c.firedMoments.size() || e->nextEvent() != tomorrow) && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(fired, c.firedMoments) << c.name;
        EXPECT_EQ(e->nextEvent(), tomorrow) << c.name;
        EXPECT_TRUE(e->isRunning()) << c.name;
    }
}

// The real timer on the event loop, with a clock that runs.
TEST(ScheduledEventTimer, FiresFromTheEventLoop)
{
    struct RunningClock : Clock
    {
        QDateTime start = QDateTime(QDate(2014, 11, 5), QTime(9, 0, 0, 700));
        QElapsedTimer elapsed;
        QDateTime now() const override { return start.addMSecs(elapsed.elapsed()); }
    } clock;
    clock.elapsed.start();

    EventList list(clock);
    ScheduledEvent *e = list.add();
    QList<QDateTime> fired;
    e->setHandler([&](ScheduledEvent &) { fired << clock.now(); });
    e->setPlan("* * * * * * *");
    ASSERT_TRUE(e->run());

    QElapsedTimer wait;
    wait.start();
    while (fired.size() < 2 && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_GE(fired.size(), 2);
    EXPECT_GE(fired[0], QDateTime(QDate(2014, 11, 5), QTime(9, 0, 1)));
    EXPECT_GE(fired[1], QDateTime(QDate(2014, 11, 5), QTime(9, 0, 2)));
}
