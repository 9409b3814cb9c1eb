#include "CallPipeline.h"
#include "NotesChangeNotifier.h"
#include "PrivateDBus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

bool pumpUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(CallPipelineRecords, AttributionTakesExactlyTheFourRawValues) {
    const struct {
        QString raw;
        std::optional<CallPipeline::Attribution> expected;
    } cases[] = {
        {QStringLiteral("reference"), CallPipeline::Attribution::reference},
        {QStringLiteral("clean"), CallPipeline::Attribution::clean},
        {QStringLiteral("diarized"), CallPipeline::Attribution::diarized},
        {QStringLiteral("cloud"), CallPipeline::Attribution::cloud},
        {QStringLiteral("Cloud"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral(" cloud"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallPipeline::attribution(c.raw), c.expected) << c.raw.toStdString();
        if (c.expected) {
            EXPECT_EQ(CallPipeline::rawValue(*c.expected), c.raw);
        }
    }
}

TEST(CallPipelineActor, SharedFromTwoThreadsIsOneObject) {
    CallPipeline* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &CallPipeline::shared(); });
    std::thread b([&] { seen[1] = &CallPipeline::shared(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &CallPipeline::shared());
}

TEST(CallPipelineActor, TasksFromSeveralThreadsRunOneAtATimeInTheirOrder) {
    constexpr int kThreads = 4;
    constexpr int kTasks = 50;
    std::mutex mutex;
    std::vector<std::pair<int, int>> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<QFuture<int>> futures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                futures[t].push_back(CallPipeline::shared().run([&, t, i] {
                    if (running.fetch_add(1) != 0) overlapped = true;
                    EXPECT_TRUE(CallPipeline::shared().isCurrent());
                    std::this_thread::yield();
                    {
                        std::lock_guard lock(mutex);
                        order.emplace_back(t, i);
                    }
                    running.fetch_sub(1);
                    return t * 1000 + i;
                }));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kTasks; ++i) EXPECT_EQ(futures[t][size_t(i)].result(), t * 1000 + i);
    }
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(CallPipeline::shared().isCurrent());
    ASSERT_EQ(order.size(), size_t(kThreads * kTasks));
    int next[kThreads] = {};
    for (const auto& [t, i] : order) EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(CallPipelineActor, AnExceptionReachesItsFutureAndTheNextTaskRuns) {
    QFuture<int> failing = CallPipeline::shared().run([]() -> int { throw std::runtime_error("stage broke"); });
    QFuture<void> plain = CallPipeline::shared().run([] {});
    QFuture<QString> next = CallPipeline::shared().run([] { return QStringLiteral("after"); });
    try {
        failing.waitForFinished();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "stage broke");
    }
    plain.waitForFinished();
    EXPECT_EQ(next.result(), QStringLiteral("after"));
}

class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void notesDidChange() { ++count; }
};

TEST(NotesChanged, EachSignalFromTheExecutorReachesTheBusAndTheGuiThreadOnce) {
    PrivateDBus bus;
    QDBusConnection listener = bus.connection();
    SignalCounter onBus;
    ASSERT_TRUE(listener.connect(QString(), QString::fromLatin1(NotesChangeNotifier::objectPath),
                                 QString::fromLatin1(NotesChangeNotifier::interfaceName),
                                 QString::fromLatin1(NotesChangeNotifier::signalName), &onBus,
                                 SLOT(notesDidChange())));
    NotesChangeNotifier::shared().setBus(bus.connection());

    int inProcess = 0;
    bool allOnGuiThread = true;
    QObject receiver;
    QObject::connect(&NotesChangeNotifier::shared(), &NotesChangeNotifier::notesDidChange, &receiver, [&] {
        ++inProcess;
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    });

    for (int round = 1; round <= 3; ++round) {
        CallPipeline::shared().run([] { CallPipeline::signalNotesChanged(); }).waitForFinished();
        EXPECT_TRUE(pumpUntil([&] { return onBus.count == round && inProcess == round; }))
            << "round " << round << ": bus " << onBus.count << ", in process " << inProcess;
    }
    // Nothing more trails in.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(onBus.count, 3);
    EXPECT_EQ(inProcess, 3);
    EXPECT_TRUE(allOnGuiThread);

    NotesChangeNotifier::shared().setBus(QDBusConnection(QString()));
}

TEST(NotesChanged, WithoutABusTheInProcessSignalStillArrives) {
    NotesChangeNotifier::shared().setBus(QDBusConnection(QString()));
    int inProcess = 0;
    QObject receiver;
    QObject::connect(&NotesChangeNotifier::shared(), &NotesChangeNotifier::notesDidChange, &receiver,
                     [&] { ++inProcess; });
    CallPipeline::signalNotesChanged();
    EXPECT_EQ(inProcess, 0) << "delivered later, never inside the poster's call";
    EXPECT_TRUE(pumpUntil([&] { return inProcess == 1; }));
}

}  // namespace

#include "CallPipelineTests.moc"
