#pragma once

// Faults made to a simulated controller on purpose: its processes killed, the link to it cut; and
// the process's own peak memory, for tests that bound it.

#include "fixtures/controller/simulated_controller.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace qelo::test {

// The processes of one simulated controller: everything in the mount namespace of its SSH
// server, the sessions and the scripts they run included. Taken while the server runs, so that
// they can still be found once it is gone.
class ControllerProcesses {
public:
    explicit ControllerProcesses(const SimulatedController &sim)
    {
        QFile pidFile(sim.folder() + QStringLiteral("/sshd/pid"));
        if (pidFile.open(QIODevice::ReadOnly))
            m_namespace = namespaceOf(pidFile.readAll().trimmed());
        // A pid file that names some other process must never make this machine's own
        // processes the controller's.
        if (m_namespace == namespaceOf(QByteArray::number(::getpid())))
            m_namespace.clear();
    }
    ~ControllerProcesses() { kill(false); } // nothing of a test outlives it

    bool valid() const { return !m_namespace.isEmpty(); }

    // SIGKILL to the controller's sshd processes (the listener and every session), or to all
    // its processes; how many got it.
    int kill(bool sshdOnly)
    {
        if (!valid())
            return 0;
        int killed = 0;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool isPid = false;
            const pid_t pid = entry.toInt(&isPid);
            if (!isPid || pid == ::getpid() || namespaceOf(entry.toLatin1()) != m_namespace)
                continue;
            if (sshdOnly && commandOf(entry) != "sshd")
                continue;
            if (::kill(pid, SIGKILL) == 0)
                ++killed;
        }
        return killed;
    }

private:
    // "mnt:[4026532380]"; empty for a process that is gone. (QFileInfo would make a path of it.)
    static QByteArray namespaceOf(const QByteArray &pid)
    {
        char target[64] = {};
        const QByteArray link = "/proc/" + pid + "/ns/mnt";
        const ssize_t size = ::readlink(link.constData(), target, sizeof target - 1);
        return size > 0 ? QByteArray(target, int(size)) : QByteArray();
    }
    static QByteArray commandOf(const QString &pid)
    {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    }

    QByteArray m_namespace;
};

// The link between this side and a controller with a network of its own, cut at the
// controller's end: its cable pulled, its power gone. Nothing answers and no error comes back.
// Never at this side's end: without its own route, this side would send the controller's
// packets along the default route, out of the machine. Brought up again when the object goes.
class ControllerLink {
public:
    explicit ControllerLink(const SimulatedController &sim)
        : m_number(sim.networkPrefix().section(QLatin1Char('.'), 2, 2))
        , m_host(sim.host())
    {
    }
    ~ControllerLink() { restore(); }

    // False, with the link up again, unless the controller's packets still stay on its link.
    bool cut()
    {
        if (!set(false))
            return false;
        if (!routedOnItsLink()) {
            restore();
            return false;
        }
        return true;
    }
    bool restore() { return set(true); }

private:
    bool set(bool up)
    {
        return QProcess::execute(QStringLiteral("ip"),
                                 {QStringLiteral("-n"), QStringLiteral("qelo-sim-") + m_number, QStringLiteral("link"),
                                  QStringLiteral("set"), QStringLiteral("eth0"),
                                  up ? QStringLiteral("up") : QStringLiteral("down")})
            == 0;
    }
    bool routedOnItsLink() const
    {
        QProcess route;
        route.start(QStringLiteral("ip"),
                    {QStringLiteral("-o"), QStringLiteral("route"), QStringLiteral("get"), m_host});
        return route.waitForFinished(10'000) && route.exitCode() == 0
            && route.readAllStandardOutput().contains(" dev qsim-" + m_number.toLatin1() + ' ');
    }

    QString m_number;
    QString m_host;
};

// Largest resident size the process has had so far, in bytes.
inline qint64 peakResidentBytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace qelo::test
