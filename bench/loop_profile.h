#pragma once

// Where the event loop's time goes, for the benchmarks only: an application whose every event
// delivered by the loop (a task: a queued call, a timer, a window's update) is timed, by the wall
// clock and by the thread's CPU clock, and summed by its kind; and, for each gap of the loop
// longer than a frame, what ran in it. Wall time in a gap that no task's CPU time explains was
// spent off the CPU: the thread waited for a core (a loaded machine) or for the kernel.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <vector>

namespace qelo::bench {

inline qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class ProfiledApplication : public QGuiApplication {
public:
    ProfiledApplication(int &argc, char **argv)
        : QGuiApplication(argc, argv)
        , m_on(qEnvironmentVariableIntValue("BENCH_PROFILE") > 0)
    {
        m_clock.start();
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { _tick(); });
    }

    bool on() const { return m_on; }

    // A round's profile starts afresh.
    void startRound()
    {
        if (!m_on)
            return;
        m_kinds.clear();
        m_tasks.clear();
        m_stalls.clear();
        m_lastTick = m_clock.nsecsElapsed();
        m_roundStart = m_lastTick;
        m_roundCpuStart = threadCpuNs();
        m_counting = true;
        m_tick.start();
    }

    void endRound()
    {
        if (!m_on)
            return;
        m_tick.stop();
        m_roundWall = m_clock.nsecsElapsed() - m_roundStart;
        m_roundCpu = threadCpuNs() - m_roundCpuStart;
        m_counting = false;
    }

    void printRound(int round)
    {
        if (!m_on)
            return;
        const qint64 wall = m_roundWall;
        const qint64 cpu = m_roundCpu;
        qint64 taskWall = 0;
        qint64 taskCpu = 0;
        std::vector<std::pair<QString, Sum>> kinds(m_kinds.begin(), m_kinds.end());
        for (const auto &[kind, sum] : kinds) {
            taskWall += sum.wall;
            taskCpu += sum.cpu;
        }
        std::sort(kinds.begin(), kinds.end(), [](const auto &a, const auto &b) { return a.second.cpu > b.second.cpu; });
        std::printf("# round %d, the event loop's thread: %.0f ms of wall time, %.0f ms of CPU (%.0f in tasks, "
                    "%.0f between them); tasks by CPU time:\n",
                    round, double(wall) / 1e6, double(cpu) / 1e6, double(taskCpu) / 1e6, double(cpu - taskCpu) / 1e6);
        for (const auto &[kind, sum] : kinds) {
            if (sum.cpu < 2'000'000 && sum.longestWall < 8'000'000)
                continue;
            std::printf("#   %-60s %6lld×  cpu %7.1f ms  wall %7.1f ms  longest %5.1f ms (cpu %5.1f)\n",
                        qPrintable(kind), sum.count, double(sum.cpu) / 1e6, double(sum.wall) / 1e6,
                        double(sum.longestWall) / 1e6, double(sum.longestCpu) / 1e6);
        }
        std::sort(m_stalls.begin(), m_stalls.end(), [](const Stall &a, const Stall &b) { return a.gap > b.gap; });
        std::printf("#   %zu gaps over 16 ms; the longest:\n", m_stalls.size());
        for (size_t i = 0; i < std::min<size_t>(m_stalls.size(), 5); ++i) {
            const Stall &stall = m_stalls[i];
            std::printf("#     %5.1f ms at %6.0f ms: tasks cpu %5.1f wall %5.1f;", double(stall.gap) / 1e6,
                        double(stall.at - m_roundStart) / 1e6, double(stall.cpu) / 1e6, double(stall.wall) / 1e6);
            for (const auto &[kind, sum] : stall.kinds)
                std::printf(" %s %.1f/%.1f", qPrintable(kind), double(sum.cpu) / 1e6, double(sum.wall) / 1e6);
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!m_counting || m_depth > 0) {
            ++m_depth;
            const bool done = QGuiApplication::notify(receiver, event);
            --m_depth;
            return done;
        }
        const qint64 wallStart = m_clock.nsecsElapsed();
        const qint64 cpuStart = threadCpuNs();
        const QString kind = _kindOf(receiver, event);
        ++m_depth;
        const bool done = QGuiApplication::notify(receiver, event);
        --m_depth;
        const qint64 wall = m_clock.nsecsElapsed() - wallStart;
        const qint64 cpu = threadCpuNs() - cpuStart;
        Sum &sum = m_kinds[kind];
        ++sum.count;
        sum.wall += wall;
        sum.cpu += cpu;
        sum.longestWall = std::max(sum.longestWall, wall);
        sum.longestCpu = std::max(sum.longestCpu, cpu);
        m_tasks.push_back(Task{wallStart, wall, cpu, kind});
        return done;
    }

private:
    struct Sum {
        long long count = 0;
        qint64 wall = 0;
        qint64 cpu = 0;
        qint64 longestWall = 0;
        qint64 longestCpu = 0;
    };
    struct Task {
        qint64 start;
        qint64 wall;
        qint64 cpu;
        QString kind;
    };
    struct Stall {
        qint64 at;
        qint64 gap;
        qint64 wall;
        qint64 cpu;
        std::map<QString, Sum> kinds;
    };

    static QString _kindOf(QObject *receiver, QEvent *event)
    {
        QString kind = QString::fromLatin1(receiver->metaObject()->className());
        if (!receiver->objectName().isEmpty())
            kind += QLatin1Char('#') + receiver->objectName();
        if (const auto *timer = qobject_cast<QTimer *>(receiver))
            kind += QStringLiteral("(%1 ms)").arg(timer->interval());
        const char *type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
        return kind + QLatin1Char(' ') + (type ? QString::fromLatin1(type) : QString::number(event->type()));
    }

    // Each tick of the meter closes a gap: what ran since the last tick is what held the loop.
    void _tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 gap = now - m_lastTick;
        if (gap > 16'000'000) {
            Stall stall{now, gap, 0, 0, {}};
            for (const Task &task : m_tasks) {
                if (task.start < m_lastTick)
                    continue;
                stall.wall += task.wall;
                stall.cpu += task.cpu;
                Sum &sum = stall.kinds[task.kind];
                sum.wall += task.wall;
                sum.cpu += task.cpu;
            }
            m_stalls.push_back(std::move(stall));
        }
        m_tasks.clear();
        m_lastTick = now;
    }

    const bool m_on;
    bool m_counting = false;
    qint64 m_roundWall = 0;
    qint64 m_roundCpu = 0;
    QElapsedTimer m_clock;
    QTimer m_tick;
    int m_depth = 0;
    qint64 m_lastTick = 0;
    qint64 m_roundStart = 0;
    qint64 m_roundCpuStart = 0;
    std::map<QString, Sum> m_kinds;
    std::vector<Task> m_tasks;
    std::vector<Stall> m_stalls;
};

} // namespace qelo::bench
