// Operations the controller runs to their end by itself: the starter, the follower, the stopper
// and the probe's last run, sent as the application sends them (the script as the remote
// command, the operation's script on standard input) to simulated controllers, the usual one and
// one that has only busybox. Runs are started, followed, raced, cut off from their connection,
// killed like a reboot or the OOM killer would, stopped, starved of disk, met with a clock that
// jumps, and pruned; their records are read where the controller keeps them.

#include "core/models.h"
#include "core/remote_scripts.h"
#include "core/ssh_runner.h"

#include "fixtures/controller/simulated_controller.h"
#include "support/async_test.h"
#include "support/text_printing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace qelo {
namespace {

using namespace std::chrono_literals;
using test::SimulatedController;

using test::str;

const QString runsFolder = QStringLiteral("/root/qelo-installer/runs");
const QStringList lastRunKeys{
    QStringLiteral("last_run_id"),      QStringLiteral("last_run_operation"), QStringLiteral("last_run_arguments"),
    QStringLiteral("last_run_started"), QStringLiteral("last_run_ended"),     QStringLiteral("last_run_status"),
    QStringLiteral("last_run_message"), QStringLiteral("last_run_log_bytes"), QStringLiteral("last_run_age"),
};

// One command's answer, byte for byte as it came, by stream.
struct Reply {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

int modeOf(const QString &path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A field of /proc/PID/stat after the command's name: 0 is the state, 2 the process group, 3
// the session; empty when the process is gone.
QString procStatField(qint64 pid, int field)
{
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return QString::fromLatin1(stat.mid(close + 2)).split(QLatin1Char(' ')).value(field);
}

bool processGone(qint64 pid)
{
    const QString state = procStatField(pid, 0);
    return state.isEmpty() || state == QStringLiteral("Z");
}

// The starter's answer: its last "QELO_RUN=" line, past the signs of life before it.
QByteArray answerOf(const QByteArray &out)
{
    QByteArray answer;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("QELO_RUN=") && line != "QELO_RUN=receiving" && line != "QELO_RUN=received")
            answer = line;
    }
    return answer;
}

// The first number of a "PID START" record.
qint64 pidIn(const QByteArray &record)
{
    return record.trimmed().split(' ').value(0).toLongLong();
}

// A script that waits until the test opens its gate (a file of the controller's /root).
QByteArray waitForGate(const QString &gate)
{
    return QStringLiteral("while [ ! -e /root/gate-%1 ]; do sleep 0.1; done\n").arg(gate).toUtf8();
}

// A simulated controller with an SSH runner of its own, and the commands the application sends.
class Controller {
public:
    explicit Controller(bool busybox)
        : Controller(options(busybox))
    {
    }
    explicit Controller(const SimulatedController::Options &options)
        : m_controller(options)
    {
        m_runner.setKnownHostsPath(m_keys.filePath(QStringLiteral("known_hosts")));
    }

    bool start() { return m_controller.start(); }
    SimulatedController &simulated() { return m_controller; }

    QString path(const QString &controllerPath) const { return m_controller.pathOf(controllerPath); }
    QString runPath(const QString &id, const QString &file = QString()) const
    {
        return path(runsFolder + QLatin1Char('/') + id + (file.isEmpty() ? QString() : QLatin1Char('/') + file));
    }
    QByteArray record(const QString &id, const QString &file) const { return readAll(runPath(id, file)); }
    // The generations of the lock there are, lowest first; the last names the newest run.
    QList<int> generations() const
    {
        QList<int> found;
        for (const QString &name : QDir(path(QStringLiteral("/root/qelo-installer")))
                                       .entryList({QStringLiteral("lock.*")}, QDir::Files | QDir::Hidden))
            found.append(name.mid(5).toInt());
        std::sort(found.begin(), found.end());
        return found;
    }
    QByteArray lockHolder() const
    {
        const QList<int> all = generations();
        return all.isEmpty() ? QByteArray()
                             : readAll(path(QStringLiteral("/root/qelo-installer/lock.%1").arg(all.last())));
    }
    bool openGate(const QString &gate) const { return writeFile(path(QStringLiteral("/root/gate-") + gate), {}); }
    qint64 supervisorPid(const QString &id) const { return pidIn(record(id, QStringLiteral("pid"))); }
    // The script's session is recorded by the supervisor as it starts the script, a moment after
    // the run was said to have started.
    qint64 scriptPid(const QString &id) const
    {
        test::spinUntil([&] { return pidIn(record(id, QStringLiteral("session"))) > 0; }, 30s);
        return pidIn(record(id, QStringLiteral("session")));
    }
    // A stand-in of the controller's own, first in its PATH (a date that lies, a sync that fails).
    bool standIn(const QString &name, const QByteArray &script) const
    {
        const QString file = m_controller.folder() + QStringLiteral("/sbin/") + name;
        QFile::remove(file);
        return writeFile(file, "#!/bin/sh\n" + script)
            && QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QCoro::Task<SshResult> send(const QString &command, const QByteArray &input, const std::shared_ptr<Reply> &reply,
                                std::function<void(SshStream, const QByteArray &)> also = {})
    {
        SshCommand sent;
        sent.command = command;
        sent.input = input;
        sent.timeout = 120s;
        sent.onBytes = [reply, also](SshStream stream, const QByteArray &piece) {
            (stream == SshStream::output ? reply->out : reply->err) += piece;
            if (also)
                also(stream, piece);
        };
        return m_runner.runCommand(m_controller.host(), m_controller.port(), m_controller.user(),
                                   m_controller.password(), std::move(sent));
    }

    Reply run(const QString &command, const QByteArray &input = {},
              std::function<void(SshStream, const QByteArray &)> also = {})
    {
        auto reply = std::make_shared<Reply>();
        reply->exitCode = test::await(send(command, input, reply, std::move(also)), 150s).exitCode;
        return *reply;
    }

    static QString startCommand(const QString &id, const QByteArray &script, const QString &operation,
                                const QStringList &arguments, std::optional<qint64> size = std::nullopt,
                                std::optional<QString> sha = std::nullopt)
    {
        return RemoteScripts::shellCommand(RemoteScripts::runStart(),
                                           QStringList{QStringLiteral("qelo-start"), id,
                                                       QString::number(size.value_or(script.size())),
                                                       sha.value_or(sha256(script)), operation}
                                               + arguments);
    }

    Reply start(const QString &id, const QByteArray &script, const QString &operation = QStringLiteral("install"),
                const QStringList &arguments = {})
    {
        return run(startCommand(id, script, operation, arguments), script);
    }

    // Starts a run and checks that it started.
    void started(const QString &id, const QByteArray &script, const QString &operation = QStringLiteral("install"),
                 const QStringList &arguments = {})
    {
        const Reply reply = start(id, script, operation, arguments);
        EXPECT_EQ(reply.exitCode, 0) << reply.err.toStdString();
        EXPECT_TRUE(reply.out.startsWith("\nQELO_RUN=receiving\n\nQELO_RUN=received\n")) << reply.out.toStdString();
        EXPECT_EQ(answerOf(reply.out), "QELO_RUN=started " + id.toUtf8());
    }

    // What a follower printed, without its own lines: the one before the log on standard output
    // (checked to name the offset asked for) and the signs of life on standard error.
    Reply follow(const QString &id, qint64 offset = 0, std::function<void(SshStream, const QByteArray &)> also = {})
    {
        Reply reply = run(followCommand(id, QString::number(offset)), {}, std::move(also));
        const QByteArray marker = "\nQELO_FOLLOW=" + QByteArray::number(offset) + '\n';
        if (reply.exitCode != 64) {
            EXPECT_TRUE(reply.out.startsWith(marker)) << reply.out.left(80).toStdString();
            reply.out.remove(0, marker.size());
        }
        reply.err.replace("QELO_RUN_ALIVE\n", "");
        return reply;
    }

    static QString followCommand(const QString &id, const QString &offset, const QString &mode = QString())
    {
        QStringList arguments{QStringLiteral("qelo-follow"), id, offset};
        if (!mode.isEmpty())
            arguments.append(mode);
        return RemoteScripts::shellCommand(RemoteScripts::runFollow(), arguments);
    }

    // Follows to the end as the application does: asked again, from the bytes taken, reading in
    // rounds, when the follower says so.
    Reply followToEnd(const QString &id, qint64 offset = 0,
                      std::function<void(SshStream, const QByteArray &)> also = {})
    {
        Reply whole = follow(id, offset, also);
        for (int again = 0; whole.err == "QELO_RUN=again\n" && again < 3; ++again) {
            const qint64 at = offset + whole.out.size();
            Reply reply = run(followCommand(id, QString::number(at), QStringLiteral("poll")), {}, also);
            const QByteArray marker = "\nQELO_FOLLOW=" + QByteArray::number(at) + '\n';
            EXPECT_TRUE(reply.out.startsWith(marker));
            whole.out += reply.out.mid(marker.size());
            whole.err = reply.err.replace("QELO_RUN_ALIVE\n", "");
            whole.exitCode = reply.exitCode;
        }
        return whole;
    }

    Reply stop(const QString &id)
    {
        return run(RemoteScripts::shellCommand(RemoteScripts::runStop(), {QStringLiteral("qelo-stop"), id}));
    }

    // A script on the standard input of `sh -s`, as the application sends its other scripts.
    SshResult shell(const QString &script)
    {
        return test::await(m_runner.run(m_controller.host(), m_controller.port(), m_controller.user(),
                                        m_controller.password(), script, {}, {}, 60s),
                           90s);
    }

    // The probe's last-run lines, which must end its answer in their order.
    QMap<QString, QString> lastRun()
    {
        const SshResult result = test::await(m_runner.run(m_controller.host(), m_controller.port(), m_controller.user(),
                                                          m_controller.password(), RemoteScripts::probe(), {}, {}, 60s),
                                             90s);
        EXPECT_TRUE(result.stderr.isEmpty()) << str(result.stderr);
        EXPECT_TRUE(result.stdout.endsWith(QLatin1Char('\n')));
        const QStringList lines = result.stdout.trimmed().split(QLatin1Char('\n'));
        QMap<QString, QString> values;
        for (qsizetype k = 0; k < lastRunKeys.size(); ++k) {
            const QString line = lines.value(lines.size() - lastRunKeys.size() + k);
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            EXPECT_EQ(line.left(equals), lastRunKeys[k]) << str(result.stdout);
            values.insert(lastRunKeys[k], line.mid(equals + 1));
        }
        EXPECT_EQ(lines.value(lines.size() - lastRunKeys.size() - 1).section(QLatin1Char('='), 0, 0),
                  QStringLiteral("lan_ip"))
            << "the last run's lines follow the sixteen facts";
        return values;
    }

    // Cuts every SSH connection to the controller off, as a closed lid or a dropped Wi-Fi would:
    // the server's processes for each connection are killed; the server itself keeps listening.
    void cutConnections() const
    {
        const qint64 server = readAll(m_controller.folder() + QStringLiteral("/sshd/pid")).trimmed().toLongLong();
        ASSERT_GT(server, 0);
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const qint64 pid = entry.toLongLong();
            if (pid > 0 && procStatField(pid, 1).toLongLong() == server)
                ::kill(pid_t(pid), SIGKILL);
        }
    }

    // Kills a run's supervisor, as the OOM killer would; the script in its session of its own
    // lives on.
    void killSupervisor(const QString &id) const
    {
        const qint64 pid = supervisorPid(id);
        ASSERT_GT(pid, 1);
        ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
        EXPECT_TRUE(test::spinUntil([&] { return processGone(pid); }, 30s));
    }

    // Kills every process of a run, the supervisor's and the script's, as a power cut would.
    void killRun(const QString &id) const
    {
        const qint64 script = scriptPid(id);
        const qint64 supervisor = supervisorPid(id);
        ASSERT_GT(script, 1);
        ASSERT_GT(supervisor, 1);
        ASSERT_EQ(::kill(-pid_t(script), SIGKILL), 0) << "the script leads a process group of its own";
        ASSERT_EQ(::kill(-pid_t(supervisor), SIGKILL), 0) << "the supervisor leads a process group of its own";
        EXPECT_TRUE(test::spinUntil([&] { return processGone(script) && processGone(supervisor); }, 30s));
    }

    bool logHolds(const QString &id, qint64 bytes) const
    {
        return test::spinUntil([&] { return QFileInfo(runPath(id, QStringLiteral("log"))).size() >= bytes; }, 60s);
    }

private:
    static SimulatedController::Options options(bool busybox)
    {
        SimulatedController::Options options = SimulatedController::fresh();
        options.busybox = busybox;
        return options;
    }

    QTemporaryDir m_keys;
    SshRunner m_runner;
    SimulatedController m_controller;
};

// Every case on the usual controller (dash) and on one that has only busybox.
class Runs : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        m_controller = std::make_unique<Controller>(GetParam());
        ASSERT_TRUE(m_controller->start()) << str(m_controller->simulated().lastError());
    }

    Controller &c() { return *m_controller; }

private:
    std::unique_ptr<Controller> m_controller;
};

// ---- A run from start to end ---------------------------------------------------------------

TEST_P(Runs, ARunIsStartedFollowedToItsEndAndRecorded)
{
    const QByteArray failing =
        "printf 'one\\n'\n"
        "printf 'two: \xd0\xbe\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0\\n' >&2\n"
        "printf 'args=%s\\n' \"$#\"\n"
        "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
        "printf 'x QELO_ERROR=not at the start of a line\\n'\n"
        "printf 'QELO_ERROR=  \xd0\x9d\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb5\xd1\x81\xd1\x82\xd0\xb0 \\r\\n'\n"
        "printf 'QELO_ERROR=the second one\\n' >&2\n"
        "exit 3\n";
    // A backup's name as a person may give it, and text that a shell would expand if it were
    // ever read as code.
    const QString copyName = QStringLiteral("/root/qelo-backups/my copy 'A' (1).tgz");
    const QString trap = QStringLiteral("$(touch /root/expanded) `touch /root/expanded` \\ \"x\" *");
    const struct {
        const char *what;
        QByteArray script;
        QString operation;
        QStringList arguments;
        QByteArray log;
        QByteArray status;
        QByteArray message;
    } cases[] = {
        {"a failure with its message",
         failing,
         QStringLiteral("restore"),
         {copyName, trap},
         "one\ntwo: \xd0\xbe\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0\nargs=2\n<" + copyName.toUtf8() + ">\n<"
             + trap.toUtf8()
             + ">\nx QELO_ERROR=not at the start of a line\n"
               "QELO_ERROR=  \xd0\x9d\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb5\xd1\x81\xd1\x82\xd0\xb0 \r\n"
               "QELO_ERROR=the second one\n",
         "3",
         "\xd0\x9d\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb5\xd1\x81\xd1\x82\xd0\xb0"},
        {"a success without arguments",
         "printf 'args=%s\\n' \"$#\"\nprintf 'done\\n'\n",
         QStringLiteral("update"),
         {},
         "args=0\ndone\n",
         "0",
         ""},
        {"a script killed by a signal",
         "printf 'going\\n'\nkill -KILL $$\nprintf 'never\\n'\n",
         QStringLiteral("backup"),
         {QStringLiteral("")},
         "going\n",
         "137",
         ""},
    };
    const QString boot = QString::fromLatin1(readAll(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed());
    int number = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const QString id = QStringLiteral("20261217-174501-%1").arg(++number);
        c().started(id, k.script, k.operation, k.arguments);

        const Reply followed = c().follow(id);
        EXPECT_EQ(followed.exitCode, 0);
        EXPECT_EQ(followed.out, k.log);
        EXPECT_EQ(followed.err,
                  (k.message.isEmpty() ? QByteArray() : "QELO_RUN_MESSAGE=" + k.message + '\n')
                      + "QELO_RUN_STATUS=" + k.status + '\n');

        EXPECT_EQ(c().record(id, QStringLiteral("log")), k.log);
        EXPECT_EQ(c().record(id, QStringLiteral("script")), k.script);
        EXPECT_EQ(c().record(id, QStringLiteral("operation")), k.operation.toUtf8() + '\n');
        EXPECT_EQ(c().record(id, QStringLiteral("arguments")),
                  k.arguments.isEmpty() ? QByteArray() : k.arguments.join(QLatin1Char('\n')).toUtf8() + '\n');
        EXPECT_EQ(c().record(id, QStringLiteral("status")), k.status + '\n');
        EXPECT_EQ(c().record(id, QStringLiteral("message")), k.message.isEmpty() ? QByteArray() : k.message + '\n');
        EXPECT_EQ(c().record(id, QStringLiteral("boot")).trimmed(), boot.toUtf8());
        const qint64 started = c().record(id, QStringLiteral("started")).trimmed().toLongLong();
        const qint64 ended = c().record(id, QStringLiteral("ended")).trimmed().toLongLong();
        EXPECT_GT(started, 1'700'000'000);
        EXPECT_GE(ended, started);
        EXPECT_GT(c().supervisorPid(id), 1);
        EXPECT_GT(c().scriptPid(id), 1);
        EXPECT_EQ(c().lockHolder(), id.toUtf8() + '\n') << "the newest run holds the newest generation of the lock";

        EXPECT_EQ(modeOf(c().path(QStringLiteral("/root/qelo-installer"))), 0700);
        EXPECT_EQ(modeOf(c().path(runsFolder)), 0700);
        EXPECT_EQ(modeOf(c().runPath(id)), 0700);
        for (const QFileInfo &file : QDir(c().runPath(id)).entryInfoList(QDir::Files | QDir::Hidden)) {
            SCOPED_TRACE(str(file.fileName()));
            EXPECT_EQ(modeOf(file.filePath()), 0600);
        }

        const QMap<QString, QString> last = c().lastRun();
        EXPECT_EQ(last[QStringLiteral("last_run_id")], id);
        EXPECT_EQ(last[QStringLiteral("last_run_operation")], k.operation);
        EXPECT_EQ(last[QStringLiteral("last_run_arguments")], k.arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(last[QStringLiteral("last_run_started")], QString::number(started));
        EXPECT_EQ(last[QStringLiteral("last_run_ended")], QString::number(ended));
        EXPECT_EQ(last[QStringLiteral("last_run_status")], QString::fromUtf8(k.status));
        EXPECT_EQ(last[QStringLiteral("last_run_message")], QString::fromUtf8(k.message));
        EXPECT_EQ(last[QStringLiteral("last_run_log_bytes")], QString::number(k.log.size()));
        EXPECT_GE(last[QStringLiteral("last_run_age")].toInt(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(c().path(QStringLiteral("/root/expanded")))) << "an argument was read as code";
}

TEST_P(Runs, FollowingFromAnOffsetGivesExactlyTheRest)
{
    const QByteArray script = "printf 'first part\\n'\n" + waitForGate(QStringLiteral("resume"))
        + "awk 'BEGIN { for (i = 1; i <= 20000; i++) printf \"line %d of the second part\\n\", i }'\n"
          "printf 'the end\\n' >&2\n";
    const QString id = QStringLiteral("resume");
    c().started(id, script);
    ASSERT_TRUE(c().logHolds(id, 11));

    // The gate opens only once the first bytes came through: a follower that waited for the
    // end before printing would never see it open.
    bool opened = false;
    const Reply rest = c().follow(id, 6, [&](SshStream stream, const QByteArray &) {
        if (stream == SshStream::output && !opened)
            opened = c().openGate(QStringLiteral("resume"));
    });
    EXPECT_TRUE(opened);
    const QByteArray log = c().record(id, QStringLiteral("log"));
    EXPECT_TRUE(log.startsWith("first part\nline 1 of the second part\n"));
    EXPECT_TRUE(log.endsWith("line 20000 of the second part\nthe end\n"));
    EXPECT_EQ(rest.exitCode, 0);
    EXPECT_EQ(rest.out.size(), log.size() - 6);
    EXPECT_TRUE(rest.out == log.mid(6)) << "no byte lost, none twice";
    EXPECT_EQ(rest.err, "QELO_RUN_STATUS=0\n");

    // A finished run: the whole log for a report, nothing from its end or beyond.
    const struct {
        const char *what;
        qint64 offset;
        QByteArray out;
    } cases[] = {
        {"from the start", 0, log},
        {"from the last byte", log.size() - 1, "\n"},
        {"from the end", log.size(), ""},
        {"beyond the end", log.size() + 100, ""},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const Reply again = c().follow(id, k.offset);
        EXPECT_EQ(again.exitCode, 0);
        EXPECT_TRUE(again.out == k.out);
        EXPECT_EQ(again.err, "QELO_RUN_STATUS=0\n");
    }
}

TEST_P(Runs, AFollowerIsToldOfUnknownRunsAndBadRequests)
{
    const struct {
        const char *what;
        QString id;
        QString offset;
        int exitCode;
        QByteArray err;
        QString mode = QString();
    } cases[] = {
        {"no such run", QStringLiteral("20261217-000000-abcdef"), QStringLiteral("0"), 66, "QELO_RUN_STATUS=missing\n"},
        {"a path for an ID", QStringLiteral("../runs"), QStringLiteral("0"), 64, "QELO_RUN=refused bad id\n"},
        {"an offset that is no number", QStringLiteral("x"), QStringLiteral("-1"), 64, "QELO_RUN=refused bad offset\n"},
        {"a mode it does not know", QStringLiteral("x"), QStringLiteral("0"), 64, "QELO_RUN=refused bad mode\n",
         QStringLiteral("fast")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const Reply reply = c().run(Controller::followCommand(k.id, k.offset, k.mode));
        EXPECT_EQ(reply.exitCode, k.exitCode);
        // A refused request gets no log; a run that is not there, the line where its log would start.
        EXPECT_EQ(reply.out, k.exitCode == 64 ? QByteArray() : "\nQELO_FOLLOW=" + k.offset.toUtf8() + '\n');
        EXPECT_EQ(reply.err, k.err);
    }
}

// ---- Away from the connection ---------------------------------------------------------------

TEST_P(Runs, ARunOutlivesTheConnectionThatStartedIt)
{
    const QByteArray script = waitForGate(QStringLiteral("outlive"))
        + "i=0\nwhile [ \"$i\" -lt 200 ]; do printf 'after the connection, line %d\\n' \"$i\"; i=$((i + 1)); done\n"
          "printf 'done\\n' >&2\n";
    const QString id = QStringLiteral("outlive");
    bool cut = false;
    auto reply = std::make_shared<Reply>();
    try {
        test::await(c().send(Controller::startCommand(id, script, QStringLiteral("install"), {}), script, reply,
                             [&](SshStream, const QByteArray &) {
                                 if (!cut && reply->out.contains("QELO_RUN=started")) {
                                     cut = true;
                                     c().cutConnections();
                                 }
                             }),
                    150s);
    } catch (const std::exception &) {
        // The connection was cut before its end came through: as the application would see it.
    }
    ASSERT_TRUE(cut) << reply->out.toStdString() << reply->err.toStdString();

    // On its own: the supervisor and the script each lead a session and process group of their
    // own, and nothing of theirs is the connection's: no socket, and every pipe one of theirs
    // (the script's output on its way into the log) with both ends among them.
    const qint64 pid = c().supervisorPid(id);
    const qint64 scriptLeader = c().scriptPid(id);
    // The script's record is written a moment before it takes its session.
    EXPECT_TRUE(test::spinUntil([&] { return procStatField(scriptLeader, 3).toLongLong() == scriptLeader; }, 30s));
    for (const qint64 leader : {pid, scriptLeader}) {
        EXPECT_EQ(procStatField(leader, 2).toLongLong(), leader);
        EXPECT_EQ(procStatField(leader, 3).toLongLong(), leader);
    }
    for (const char *fd : {"0", "1", "2"}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/%2").arg(pid).arg(QLatin1String(fd))),
                  QStringLiteral("/dev/null"));
    }
    QMap<QString, int> pipeHolders;
    int inRun = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const qint64 session = procStatField(entry.toLongLong(), 3).toLongLong();
        if (entry.toLongLong() <= 0 || (session != pid && session != scriptLeader))
            continue;
        ++inRun;
        QSet<QString> held;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(entry));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fd.filePath()).section(QLatin1Char('/'), -1);
            EXPECT_FALSE(target.startsWith(QLatin1String("socket:"))) << str(fd.filePath()) << " " << str(target);
            if (target.startsWith(QLatin1String("pipe:")))
                held.insert(target);
        }
        for (const QString &pipe : held)
            ++pipeHolders[pipe];
    }
    EXPECT_GE(inRun, 2) << "the supervisor and the script";
    for (auto pipe = pipeHolders.cbegin(); pipe != pipeHolders.cend(); ++pipe)
        EXPECT_GE(pipe.value(), 2) << str(pipe.key()) << " has an end outside the run";

    ASSERT_TRUE(c().openGate(QStringLiteral("outlive")));
    const Reply followed = c().follow(id);
    EXPECT_EQ(followed.err, "QELO_RUN_STATUS=0\n");
    EXPECT_EQ(followed.out.count('\n'), 201);
    EXPECT_TRUE(followed.out.endsWith("after the connection, line 199\ndone\n"));
    EXPECT_EQ(c().record(id, QStringLiteral("status")), "0\n");
}

// ---- One run at a time ----------------------------------------------------------------------

TEST_P(Runs, OfTwoStartsAtOnceOneRunsAndTheOtherNamesIt)
{
    const QByteArray script = waitForGate(QStringLiteral("race")) + "printf 'ran\\n'\n";
    const QStringList ids{QStringLiteral("race-a"), QStringLiteral("race-b")};
    QList<std::shared_ptr<Reply>> replies;
    QList<std::shared_ptr<test::TaskOutcome<SshResult>>> outcomes;
    for (const QString &id : ids) {
        replies.append(std::make_shared<Reply>());
        outcomes.append(std::make_shared<test::TaskOutcome<SshResult>>());
        test::collect(
            c().send(Controller::startCommand(id, script, QStringLiteral("install"), {}), script, replies.last()),
            outcomes.last());
    }
    ASSERT_TRUE(test::spinUntil([&] { return outcomes[0]->done && outcomes[1]->done; }, 150s));
    ASSERT_TRUE(outcomes[0]->value && outcomes[1]->value);

    const int winner = outcomes[0]->value->exitCode == 0 ? 0 : 1;
    const QString &won = ids[winner];
    const QString &lost = ids[1 - winner];
    EXPECT_EQ(answerOf(replies[winner]->out), "QELO_RUN=started " + won.toUtf8());
    EXPECT_EQ(outcomes[1 - winner]->value->exitCode, 75);
    EXPECT_EQ(answerOf(replies[1 - winner]->out),
              "QELO_RUN=busy " + won.toUtf8() + " install " + c().record(won, QStringLiteral("started")).trimmed());
    EXPECT_FALSE(QFileInfo::exists(c().runPath(lost))) << "the refused start leaves nothing";
    EXPECT_EQ(c().lockHolder(), won.toUtf8() + '\n');

    // While it runs, any later start is told the same.
    const Reply later = c().start(QStringLiteral("later"), "true\n", QStringLiteral("backup"));
    EXPECT_EQ(later.exitCode, 75);
    EXPECT_TRUE(answerOf(later.out).startsWith("QELO_RUN=busy " + won.toUtf8() + " install "));

    ASSERT_TRUE(c().openGate(QStringLiteral("race")));
    EXPECT_EQ(c().follow(won).err, "QELO_RUN_STATUS=0\n");
    c().started(QStringLiteral("after"), "printf 'next\\n'\n", QStringLiteral("backup"));
    EXPECT_EQ(c().follow(QStringLiteral("after")).out, "next\n");
}

TEST_P(Runs, APartialOrAlteredScriptStartsNothing)
{
    const QByteArray script = "touch /root/ran\nprintf 'ran\\n'\n";
    const struct {
        const char *what;
        QByteArray input;
        qint64 size;
        QString sha;
    } cases[] = {
        {"fewer bytes than announced", script, script.size() + 1, sha256(script)},
        {"a send cut off half-way", script.left(10), script.size(), sha256(script)},
        {"another script than announced", script, script.size(), sha256("touch /root/ran\n")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const Reply reply = c().run(
            Controller::startCommand(QStringLiteral("partial"), script, QStringLiteral("install"), {}, k.size, k.sha),
            k.input);
        EXPECT_EQ(reply.exitCode, 65);
        EXPECT_EQ(answerOf(reply.out), "QELO_RUN=corrupt");
        EXPECT_FALSE(QFileInfo::exists(c().runPath(QStringLiteral("partial"))));
        EXPECT_TRUE(c().generations().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(c().path(QStringLiteral("/root/ran"))));
    }
    EXPECT_TRUE(QDir(c().path(runsFolder)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_P(Runs, AStartWithABadOrTakenIdIsRefused)
{
    c().started(QStringLiteral("taken"), "printf 'first\\n'\n");
    EXPECT_EQ(c().follow(QStringLiteral("taken")).err, "QELO_RUN_STATUS=0\n");
    const struct {
        const char *what;
        QString id;
        QByteArray out;
    } cases[] = {
        {"empty", QString(), "QELO_RUN=refused bad id"},
        {"a path", QStringLiteral("../../etc"), "QELO_RUN=refused bad id"},
        {"a blank", QStringLiteral("a b"), "QELO_RUN=refused bad id"},
        {"65 characters", QString(65, QLatin1Char('a')), "QELO_RUN=refused bad id"},
        {"a run that exists", QStringLiteral("taken"), "QELO_RUN=refused exists"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const Reply reply = c().start(k.id, "touch /root/ran\n");
        EXPECT_EQ(reply.exitCode, 64);
        EXPECT_EQ(answerOf(reply.out), k.out);
        EXPECT_FALSE(QFileInfo::exists(c().path(QStringLiteral("/root/ran"))));
        EXPECT_EQ(c().generations(), QList<int>{1});
    }
    EXPECT_EQ(c().record(QStringLiteral("taken"), QStringLiteral("log")), "first\n") << "the run there is untouched";
    EXPECT_EQ(QDir(c().path(runsFolder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("taken")});
    // A 64-character ID is one.
    c().started(QString(64, QLatin1Char('Z')), "true\n");
}

TEST_P(Runs, AControllerWithoutSetsidStartsNothing)
{
    // Every tool the starter uses, but setsid.
    const SshResult made =
        c().shell(QStringLiteral("mkdir /root/no-setsid && for tool in sh cat tr awk mkdir chmod rm mv ln head df stat "
                                 "sha256sum date sleep; do\n"
                                 "  ln -s \"$(command -v \"$tool\")\" /root/no-setsid/\"$tool\" || exit 1\n"
                                 "done\n"));
    ASSERT_EQ(made.exitCode, 0) << str(made.stderr);
    const QByteArray script = "touch /root/ran\n";
    const Reply reply =
        c().run(QStringLiteral("PATH=/root/no-setsid ")
                    + Controller::startCommand(QStringLiteral("no-setsid"), script, QStringLiteral("install"), {}),
                script);
    EXPECT_EQ(reply.exitCode, 69) << reply.err.toStdString();
    EXPECT_EQ(answerOf(reply.out), "QELO_RUN=refused no setsid");
    EXPECT_FALSE(QFileInfo::exists(c().runPath(QStringLiteral("no-setsid"))));
    EXPECT_TRUE(c().generations().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(c().path(QStringLiteral("/root/ran"))));
}

// ---- Runs that ended without a word ---------------------------------------------------------

TEST_P(Runs, ARunWhoseSupervisorIsGoneIsInterruptedAndItsLockTakenOver)
{
    // How a run is over without having said so: a power cut (the supervisor killed, the SSH
    // server restarted), its pid taken by another process since, its record from another boot.
    const struct {
        const char *what;
        std::function<void(Controller &, const QString &)> end;
    } cases[] = {
        {"killed, then the server restarted",
         [](Controller &c, const QString &id) {
             c.killRun(id);
             ASSERT_TRUE(c.simulated().restart()) << str(c.simulated().lastError());
         }},
        {"its pid names another process now",
         [](Controller &c, const QString &id) {
             c.killRun(id);
             // The number of a process that lives, started at another moment than the record says.
             const QByteArray server = readAll(c.simulated().folder() + QStringLiteral("/sshd/pid")).trimmed();
             ASSERT_FALSE(server.isEmpty());
             ASSERT_TRUE(writeFile(c.runPath(id, QStringLiteral("pid")), server + " 1\n"));
             ASSERT_TRUE(writeFile(c.runPath(id, QStringLiteral("session")), server + " 1\n"));
         }},
        {"recorded in another boot",
         [](Controller &c, const QString &id) {
             ASSERT_TRUE(writeFile(c.runPath(id, QStringLiteral("boot")), "00000000-0000-0000-0000-000000000000\n"));
         }},
    };
    int number = 0;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const QString old = QStringLiteral("old-%1").arg(++number);
        const QString next = QStringLiteral("next-%1").arg(number);
        c().started(old, "printf 'before\\n'\n" + waitForGate(old) + "printf 'after\\n'\n", QStringLiteral("update"));
        ASSERT_TRUE(c().logHolds(old, 7));
        const qint64 supervisor = c().supervisorPid(old);
        const qint64 script = c().scriptPid(old);
        k.end(c(), old);

        // The probe only looks.
        const QMap<QString, QString> seen = c().lastRun();
        EXPECT_EQ(seen[QStringLiteral("last_run_id")], old);
        EXPECT_EQ(seen[QStringLiteral("last_run_status")], QStringLiteral("interrupted"));
        EXPECT_EQ(seen[QStringLiteral("last_run_ended")], QString());
        EXPECT_EQ(seen[QStringLiteral("last_run_log_bytes")], QStringLiteral("7"));
        EXPECT_FALSE(QFileInfo::exists(c().runPath(old, QStringLiteral("status"))));

        c().started(next, waitForGate(next) + "printf 'next\\n'\n");
        EXPECT_EQ(c().lockHolder(), next.toUtf8() + '\n');
        EXPECT_EQ(c().record(old, QStringLiteral("status")), "interrupted\n");
        EXPECT_EQ(c().record(old, QStringLiteral("message")), "");
        EXPECT_GE(c().record(old, QStringLiteral("ended")).trimmed().toLongLong(),
                  c().record(old, QStringLiteral("started")).trimmed().toLongLong());
        const Reply followed = c().follow(old);
        EXPECT_EQ(followed.exitCode, 0);
        EXPECT_EQ(followed.out, "before\n");
        EXPECT_EQ(followed.err, "QELO_RUN_STATUS=interrupted\n");

        // A run still alive in this test's pretend reboot goes now; the run after it ends.
        for (const qint64 leader : {supervisor, script}) {
            if (!processGone(leader))
                ::kill(-pid_t(leader), SIGKILL);
        }
        ASSERT_TRUE(c().openGate(next));
        EXPECT_EQ(c().follow(next).err, "QELO_RUN_STATUS=0\n");
        EXPECT_EQ(c().lockHolder(), next.toUtf8() + '\n');
    }
}

TEST_P(Runs, AFollowerRecordsARunWhoseSupervisorIsGone)
{
    const QString id = QStringLiteral("followed-to-death");
    c().started(id, "printf 'before\\n'\n" + waitForGate(id), QStringLiteral("remove"));
    ASSERT_TRUE(c().logHolds(id, 7));
    const QMap<QString, QString> running = c().lastRun();
    EXPECT_EQ(running[QStringLiteral("last_run_status")], QStringLiteral("running"));
    EXPECT_EQ(running[QStringLiteral("last_run_ended")], QString());

    // Killed while followed from its first byte: the follower notices on its own (asking to be
    // started again, reading in rounds, where tail followed the log for it).
    bool killed = false;
    const Reply followed = c().followToEnd(id, 0, [&](SshStream stream, const QByteArray &) {
        if (stream == SshStream::output && !killed) {
            killed = true;
            c().killRun(id);
        }
    });
    EXPECT_TRUE(killed);
    EXPECT_EQ(followed.exitCode, 0);
    EXPECT_EQ(followed.out, "before\n");
    EXPECT_EQ(followed.err, "QELO_RUN_STATUS=interrupted\n");
    EXPECT_EQ(c().record(id, QStringLiteral("status")), "interrupted\n");

    const QMap<QString, QString> after = c().lastRun();
    EXPECT_EQ(after[QStringLiteral("last_run_id")], id);
    EXPECT_EQ(after[QStringLiteral("last_run_operation")], QStringLiteral("remove"));
    EXPECT_EQ(after[QStringLiteral("last_run_status")], QStringLiteral("interrupted"));
    EXPECT_EQ(after[QStringLiteral("last_run_ended")],
              QString::fromLatin1(c().record(id, QStringLiteral("ended")).trimmed()));
    EXPECT_EQ(after[QStringLiteral("last_run_message")], QString());

    c().started(QStringLiteral("then"), "true\n");
    EXPECT_EQ(c().follow(QStringLiteral("then")).err, "QELO_RUN_STATUS=0\n");
}

// ---- What the probe and the records keep ----------------------------------------------------

TEST_P(Runs, TheProbeNamesTheLastRun)
{
    QMap<QString, QString> none = c().lastRun();
    for (const QString &key : lastRunKeys) {
        SCOPED_TRACE(str(key));
        EXPECT_EQ(none[key], QString());
    }

    c().started(QStringLiteral("z-earlier"), "printf 'x\\n'\n", QStringLiteral("backup"));
    EXPECT_EQ(c().follow(QStringLiteral("z-earlier")).err, "QELO_RUN_STATUS=0\n");
    // The newest by the lock's generations, whatever the clock said of their starts and whatever
    // the names' order.
    ASSERT_TRUE(writeFile(c().runPath(QStringLiteral("z-earlier"), QStringLiteral("started")), "4000000000\n"));
    c().started(QStringLiteral("a-later"), "printf 'yy\\n'\nprintf 'QELO_ERROR=full\\n'\nexit 1\n");
    EXPECT_EQ(c().follow(QStringLiteral("a-later")).err, "QELO_RUN_MESSAGE=full\nQELO_RUN_STATUS=1\n");
    QMap<QString, QString> finished = c().lastRun();
    EXPECT_EQ(finished[QStringLiteral("last_run_id")], QStringLiteral("a-later"));
    EXPECT_EQ(finished[QStringLiteral("last_run_operation")], QStringLiteral("install"));
    EXPECT_EQ(finished[QStringLiteral("last_run_arguments")], QString());
    EXPECT_EQ(finished[QStringLiteral("last_run_status")], QStringLiteral("1"));
    EXPECT_EQ(finished[QStringLiteral("last_run_message")], QStringLiteral("full"));
    EXPECT_EQ(finished[QStringLiteral("last_run_log_bytes")], QStringLiteral("19"));

    const QString id = QStringLiteral("holding");
    c().started(id, "printf 'zzz\\n'\n" + waitForGate(id), QStringLiteral("restore"),
                {QStringLiteral("one two"), QStringLiteral("three")});
    ASSERT_TRUE(c().logHolds(id, 4));
    ASSERT_TRUE(writeFile(c().runPath(id, QStringLiteral("started")), "500\n"));
    QMap<QString, QString> running = c().lastRun();
    EXPECT_EQ(running[QStringLiteral("last_run_id")], id);
    EXPECT_EQ(running[QStringLiteral("last_run_operation")], QStringLiteral("restore"));
    EXPECT_EQ(running[QStringLiteral("last_run_arguments")], QStringLiteral("one two three"));
    EXPECT_EQ(running[QStringLiteral("last_run_started")], QStringLiteral("500"));
    EXPECT_EQ(running[QStringLiteral("last_run_ended")], QString());
    EXPECT_EQ(running[QStringLiteral("last_run_status")], QStringLiteral("running"));
    EXPECT_EQ(running[QStringLiteral("last_run_message")], QString());
    EXPECT_EQ(running[QStringLiteral("last_run_log_bytes")], QStringLiteral("4"));
    // Counted by the controller's seconds since its boot: the start written back above changes
    // nothing of it.
    EXPECT_GE(running[QStringLiteral("last_run_age")].toInt(), 0);
    EXPECT_LT(running[QStringLiteral("last_run_age")].toInt(), 600);

    ASSERT_TRUE(c().openGate(id));
    EXPECT_EQ(c().follow(id).err, "QELO_RUN_STATUS=0\n");
    EXPECT_EQ(c().lastRun()[QStringLiteral("last_run_id")], id) << "the newest stays the last once over";
}

// A run's output cannot pass for the probe's facts: a carriage return in its message (or in a
// copy's name) could otherwise end a line there and start a forged one.
TEST_P(Runs, ARunsOutputCannotForgeTheProbesFacts)
{
    const QByteArray forged = "gateway_installed=1\rbackup_item=evil.tgz|1700000000|999\rlast_run_status=0";
    c().started(QStringLiteral("forger"),
                "printf 'QELO_ERROR=tar failed\\r" + QByteArray(forged).replace('\r', "\\r") + "\\n'\nexit 1\n");
    const Reply followed = c().follow(QStringLiteral("forger"));
    EXPECT_EQ(followed.err,
              "QELO_RUN_MESSAGE=tar failed " + QByteArray(forged).replace('\r', ' ') + "\nQELO_RUN_STATUS=1\n");
    ASSERT_TRUE(QDir().mkpath(c().path(QStringLiteral("/root/qelo-backups"))));
    ASSERT_TRUE(
        writeFile(c().path(QStringLiteral("/root/qelo-backups/a\rgateway_active=1.tgz")), QByteArray(2000, 'x')));

    const SshResult probe = c().shell(RemoteScripts::probe());
    EXPECT_FALSE(probe.stdout.contains(QLatin1Char('\r'))) << str(probe.stdout);
    const QMap<QString, QString> facts = _parseProbe(probe.stdout);
    EXPECT_EQ(facts[QStringLiteral("gateway_installed")], QStringLiteral("0"));
    EXPECT_EQ(facts[QStringLiteral("gateway_active")], QStringLiteral("0"));
    EXPECT_EQ(facts[QStringLiteral("last_run_status")], QStringLiteral("1"));
    // The copy is listed with a blank for its carriage return, or (busybox's ls, which prints such
    // a name with a question mark) passed over; never as two lines.
    const QList<BackupEntry> backups = _parseBackups(probe.stdout);
    ASSERT_LE(backups.size(), 1);
    if (!backups.isEmpty()) {
        EXPECT_EQ(backups[0].name, QStringLiteral("a gateway_active=1.tgz"));
    }
    EXPECT_EQ(backups.isEmpty(), GetParam());
}

TEST_P(Runs, TheNewestTenRunsAreKept)
{
    // Finished runs of earlier generations, stamped in the future (the clock was set back since),
    // one never finished among the oldest, then a real one.
    const QString runs = c().path(runsFolder);
    ASSERT_TRUE(QDir().mkpath(runs));
    auto fake = [&](const QString &id, int generation, bool finished) {
        ASSERT_TRUE(QDir().mkpath(runs + QLatin1Char('/') + id));
        ASSERT_TRUE(writeFile(c().runPath(id, QStringLiteral("seq")), QByteArray::number(generation) + '\n'));
        ASSERT_TRUE(writeFile(c().runPath(id, QStringLiteral("started")), "4000000000\n"));
        if (finished) {
            ASSERT_TRUE(writeFile(c().runPath(id, QStringLiteral("status")), "0\n"));
        }
        ASSERT_TRUE(
            writeFile(c().path(QStringLiteral("/root/qelo-installer/lock.%1").arg(generation)), id.toUtf8() + '\n'));
    };
    fake(QStringLiteral("unfinished"), 1, false);
    for (int k = 2; k <= 12; ++k)
        fake(QStringLiteral("old-%1").arg(k, 2, 10, QLatin1Char('0')), k, true);

    c().started(QStringLiteral("newest"), "true\n");
    EXPECT_EQ(c().follow(QStringLiteral("newest")).err, "QELO_RUN_STATUS=0\n");
    EXPECT_EQ(c().record(QStringLiteral("newest"), QStringLiteral("seq")), "13\n");
    EXPECT_EQ(c().generations(), QList<int>{13}) << "older generations go once a run has started";
    // The supervisor prunes once it has written the status.
    const qint64 supervisor = c().supervisorPid(QStringLiteral("newest"));
    ASSERT_TRUE(test::spinUntil([&] { return processGone(supervisor); }, 60s));
    QStringList kept = QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(kept,
              (QStringList{QStringLiteral("newest"), QStringLiteral("old-04"), QStringLiteral("old-05"),
                           QStringLiteral("old-06"), QStringLiteral("old-07"), QStringLiteral("old-08"),
                           QStringLiteral("old-09"), QStringLiteral("old-10"), QStringLiteral("old-11"),
                           QStringLiteral("old-12"), QStringLiteral("unfinished")}));
    EXPECT_EQ(c().lastRun()[QStringLiteral("last_run_id")], QStringLiteral("newest"));
}

// ---- One run at a time, whatever happens to the controller -----------------------------------

// The clock of a controller without a battery jumps at its first network time; nothing judges a
// run or the lock by it. Here every reading of the clock is an hour off, one way or the other.
TEST_P(Runs, AClockThatJumpsLetsOnlyOneOfManyStartsRun)
{
    ASSERT_TRUE(c().standIn(QStringLiteral("date"),
                            "n=$(cat /root/date-calls 2>/dev/null || echo 0); echo $((n + 1)) > /root/date-calls\n"
                            "now=$(/bin/date +%s)\n"
                            "if [ $((n % 2)) = 0 ]; then now=$((now + 3600)); else now=$((now - 3600)); fi\n"
                            "case \"$1\" in +%s) echo \"$now\" ;; *) /bin/date -d \"@$now\" \"$@\" ;; esac\n"));
    const QByteArray script = "echo x >> /root/ran\n" + waitForGate(QStringLiteral("clock"));
    QList<std::shared_ptr<Reply>> replies;
    QList<std::shared_ptr<test::TaskOutcome<SshResult>>> outcomes;
    for (int k = 0; k < 6; ++k) {
        replies.append(std::make_shared<Reply>());
        outcomes.append(std::make_shared<test::TaskOutcome<SshResult>>());
        test::collect(
            c().send(Controller::startCommand(QStringLiteral("jump-%1").arg(k), script, QStringLiteral("install"), {}),
                     script, replies.last()),
            outcomes.last());
    }
    ASSERT_TRUE(test::spinUntil(
        [&] { return std::all_of(outcomes.cbegin(), outcomes.cend(), [](const auto &o) { return o->done; }); }, 150s));
    int started = 0;
    for (const auto &reply : replies)
        started += answerOf(reply->out).startsWith("QELO_RUN=started") ? 1 : 0;
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(test::spinUntil([&] { return QFileInfo::exists(c().path(QStringLiteral("/root/ran"))); }, 60s));
    ASSERT_TRUE(c().openGate(QStringLiteral("clock")));
    const QString holder = QString::fromUtf8(c().lockHolder().trimmed());
    EXPECT_EQ(c().follow(holder).err, "QELO_RUN_STATUS=0\n");
    EXPECT_EQ(readAll(c().path(QStringLiteral("/root/ran"))), "x\n") << "one script ran";
    EXPECT_EQ(QDir(c().path(runsFolder)).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{holder});
}

// The OOM killer may take the supervisor: its script lives on, and so does its hold on the
// controller, until the script's last process ends.
TEST_P(Runs, ASupervisorKilledHoldsTheControllerUntilItsScriptEnds)
{
    const QString id = QStringLiteral("orphaned");
    c().started(id, "printf 'before\\n'\n" + waitForGate(id) + "printf 'after\\n'\n", QStringLiteral("update"));
    ASSERT_TRUE(c().logHolds(id, 7));
    c().killSupervisor(id);
    EXPECT_FALSE(processGone(c().scriptPid(id)));

    EXPECT_EQ(c().lastRun()[QStringLiteral("last_run_status")], QStringLiteral("running"));
    const Reply second = c().start(QStringLiteral("second"), "touch /root/second\n");
    EXPECT_EQ(second.exitCode, 75);
    EXPECT_TRUE(answerOf(second.out).startsWith("QELO_RUN=busy orphaned update ")) << second.out.toStdString();

    // Followed to its end: every line of the script, then an end that says the run was cut short
    // (its exit status died with the supervisor).
    bool opened = false;
    const Reply followed = c().followToEnd(id, 0, [&](SshStream stream, const QByteArray &) {
        if (stream == SshStream::output && !opened)
            opened = c().openGate(id);
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(followed.out, "before\nafter\n");
    EXPECT_EQ(followed.err, "QELO_RUN_STATUS=interrupted\n");
    c().started(QStringLiteral("third"), "true\n");
    EXPECT_EQ(c().follow(QStringLiteral("third")).err, "QELO_RUN_STATUS=0\n");
    EXPECT_FALSE(QFileInfo::exists(c().path(QStringLiteral("/root/second"))));
}

// A script that hangs would hold the controller for good: the person may stop it.
TEST_P(Runs, AStoppedRunEndsEveryProcessOfItsScriptAndFreesTheController)
{
    const QString id = QStringLiteral("hanging");
    c().started(id,
                "printf 'hangs\\n'\nsleep 1000 &\n"
                "trap 'printf \"term\\n\"; exit 143' TERM\n"
                "while :; do sleep 1; done\n");
    ASSERT_TRUE(c().logHolds(id, 6));
    const qint64 script = c().scriptPid(id);
    const Reply stopped = c().stop(id);
    EXPECT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.out, "\nQELO_STOP=stopped\n");
    const Reply followed = c().follow(id);
    EXPECT_EQ(followed.err, "QELO_RUN_STATUS=stopped\n");
    EXPECT_TRUE(followed.out.startsWith("hangs\n"));
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (entry.toLongLong() > 0 && procStatField(entry.toLongLong(), 3).toLongLong() == script) {
            EXPECT_TRUE(processGone(entry.toLongLong())) << "a process of the stopped script lives: " << str(entry);
        }
    }
    EXPECT_EQ(c().lastRun()[QStringLiteral("last_run_status")], QStringLiteral("stopped"));
    c().started(QStringLiteral("after-stop"), "true\n");
    EXPECT_EQ(c().follow(QStringLiteral("after-stop")).err, "QELO_RUN_STATUS=0\n");

    EXPECT_EQ(c().stop(id).out, "\nQELO_STOP=over\n");
    EXPECT_EQ(c().stop(QStringLiteral("no-such")).out, "\nQELO_STOP=missing\n");
    EXPECT_EQ(c().stop(QStringLiteral("../x")).out, "\nQELO_STOP=refused bad id\n");
}

// A power cut right after a run ended may leave its status empty: the follower says at once that
// the outcome is unknown, instead of waiting for a status that will never come.
TEST_P(Runs, AnEmptyStatusIsAnUnknownOutcomeAtOnce)
{
    c().started(QStringLiteral("cut"), "printf 'done\\n'\n");
    EXPECT_EQ(c().follow(QStringLiteral("cut")).err, "QELO_RUN_STATUS=0\n");
    ASSERT_TRUE(writeFile(c().runPath(QStringLiteral("cut"), QStringLiteral("status")), ""));
    const Reply again = c().follow(QStringLiteral("cut"));
    EXPECT_EQ(again.err, "QELO_RUN_STATUS=unknown\n");
    EXPECT_EQ(again.out, "done\n");
    EXPECT_EQ(c().lastRun()[QStringLiteral("last_run_status")], QStringLiteral("unknown"));
    c().started(QStringLiteral("next"), "true\n");
}

// Status records that cannot be written (a disk that fills up as the run ends): the run still
// ends, said as a full disk, at once.
TEST_P(Runs, ARunWhoseStatusCannotBeWrittenEndsAtOnce)
{
    ASSERT_TRUE(c().standIn(QStringLiteral("sync"), "exit 1\n"));
    c().started(QStringLiteral("unwritten"), "printf 'done\\n'\n");
    const Reply followed = c().followToEnd(QStringLiteral("unwritten"));
    EXPECT_EQ(followed.out, "done\n");
    EXPECT_EQ(followed.err, "QELO_RUN_NOSPACE\nQELO_RUN_STATUS=interrupted\n");
}

// The log of a run that prints without end is bounded: its first part and its newest, with a
// line saying what was left out between, and the disk keeps its room.
TEST_P(Runs, ALogIsBoundedOnASmallDisk)
{
    SimulatedController::Options options = SimulatedController::fresh();
    options.busybox = GetParam();
    options.rootDiskBytes = 16 * 1024 * 1024;
    Controller small(options);
    ASSERT_TRUE(small.start()) << str(small.simulated().lastError());
    // Small writes first (each line a write of its own, read from the pipe piece by piece), then
    // a flood.
    small.started(QStringLiteral("chatty"),
                  "printf 'first line\\n'\n"
                  "i=0; while [ $i -lt 3000 ]; do echo \"a line of a script that does not stop $i\"; i=$((i + 1)); "
                  "done\n"
                  "yes 'a line of a script that does not stop' | head -c 41943040\n"
                  "printf '\\nlast line\\n'\n");
    const Reply followed = small.followToEnd(QStringLiteral("chatty"));
    EXPECT_EQ(followed.err, "QELO_RUN_STATUS=0\n");
    const QByteArray log = small.record(QStringLiteral("chatty"), QStringLiteral("log"));
    EXPECT_EQ(followed.out, log);
    EXPECT_TRUE(log.startsWith("first line\na line of a script"));
    EXPECT_TRUE(log.endsWith("\nlast line\n")) << str(log.right(200));
    EXPECT_TRUE(log.right(4096).contains("a line of a script that does not stop\na line of a script"));
    EXPECT_TRUE(log.contains("[QELO: здесь пропущено ")) << "the log says what it left out";
    EXPECT_TRUE(log.contains("stop 2999\n")) << "the first part is whole";
    EXPECT_LT(log.size(), 4 * 1024 * 1024);
    const SshResult free = small.shell(QStringLiteral("df -Pk /root | awk 'NR == 2 { print $4 }'\n"));
    EXPECT_GT(free.stdout.trimmed().toLongLong(), 8 * 1024) << "KiB left on the controller's disk";
}

// A disk with less room than a run's records need: the start says so at once, and leaves
// nothing; a disk that fills while the script runs: its end says so.
TEST_P(Runs, AFullDiskIsSaidAsAFullDisk)
{
    SimulatedController::Options options = SimulatedController::fresh();
    options.busybox = GetParam();
    options.rootDiskBytes = 16 * 1024 * 1024;
    Controller small(options);
    ASSERT_TRUE(small.start()) << str(small.simulated().lastError());
    const SshResult filled = small.shell(QStringLiteral(
        "dd if=/dev/zero of=/root/fill bs=1024 count=$(( $(df -Pk /root | awk 'NR == 2 { print $4 }') - 160 ))\n"));
    ASSERT_EQ(filled.exitCode, 0) << str(filled.stderr);
    const Reply refused = small.start(QStringLiteral("no-room"), "touch /root/ran\n");
    EXPECT_EQ(refused.exitCode, 73);
    EXPECT_EQ(answerOf(refused.out), "QELO_RUN=refused no space");
    EXPECT_FALSE(QFileInfo::exists(small.runPath(QStringLiteral("no-room"))));
    EXPECT_TRUE(small.generations().isEmpty());

    ASSERT_TRUE(QFile::remove(small.path(QStringLiteral("/root/fill"))));
    small.started(QStringLiteral("fills"), "dd if=/dev/zero of=/root/fill bs=65536 2>/dev/null\nexit 1\n");
    const Reply followed = small.followToEnd(QStringLiteral("fills"));
    EXPECT_EQ(followed.err, "QELO_RUN_NOSPACE\nQELO_RUN_STATUS=1\n");
    ASSERT_TRUE(QFile::remove(small.path(QStringLiteral("/root/fill"))));
    small.started(QStringLiteral("room-again"), "true\n");
}

// What the script meets is what a login gives: the umask, the folder, the variables and the
// signals of a command sent straight over the connection.
TEST_P(Runs, TheScriptGetsWhatALoginGives)
{
    const QByteArray look = "umask\npwd\nenv | grep -v -E '^(_|PWD|OLDPWD|SHLVL)=' | sort\n"
                            "grep -E '^Sig(Ign|Blk)' /proc/self/status\n";
    const SshResult straight = c().shell(QString::fromUtf8(look));
    ASSERT_EQ(straight.exitCode, 0) << str(straight.stderr);
    c().started(QStringLiteral("looks"), look);
    const Reply followed = c().follow(QStringLiteral("looks"));
    EXPECT_EQ(followed.err, "QELO_RUN_STATUS=0\n");
    // SSH_CLIENT and SSH_CONNECTION name the connection, which differs; the signals ignored are
    // at most those a login ignores (busybox's shell ignores SIGQUIT on its own); the rest is the
    // same.
    const QRegularExpression connection(QStringLiteral("^SSH_(CLIENT|CONNECTION)=.*\n"),
                                        QRegularExpression::MultilineOption);
    const QRegularExpression ignored(QStringLiteral("^SigIgn:\\s*([0-9a-f]+)\n"), QRegularExpression::MultilineOption);
    QString run = QString::fromUtf8(followed.out).remove(connection);
    QString login = QString(straight.stdout).remove(connection);
    const quint64 runIgnores = ignored.match(run).captured(1).toULongLong(nullptr, 16);
    const quint64 loginIgnores = ignored.match(login).captured(1).toULongLong(nullptr, 16);
    EXPECT_EQ(runIgnores & ~loginIgnores, 0u) << str(run) << str(login);
    EXPECT_EQ(run.remove(ignored), login.remove(ignored));
    EXPECT_TRUE(followed.out.startsWith("0022\n/root\n")) << followed.out.toStdString();
}

// Root's start-up files print a greeting without a line feed before every command: the answer
// still stands on a line of its own.
TEST(RunStart, AnswersOnALineOfItsOwnAfterAGreeting)
{
    Controller greeted([] {
        SimulatedController::Options options = SimulatedController::fresh();
        options.bashrcGreeting = QStringLiteral("Welcome! ");
        return options;
    }());
    ASSERT_TRUE(greeted.start()) << str(greeted.simulated().lastError());
    const Reply reply = greeted.start(QStringLiteral("greeted"), "printf 'ran\\n'\n");
    EXPECT_EQ(reply.exitCode, 0);
    EXPECT_TRUE(reply.out.startsWith("Welcome! \nQELO_RUN=receiving\n")) << reply.out.toStdString();
    EXPECT_TRUE(reply.out.endsWith("\nQELO_RUN=started greeted\n")) << reply.out.toStdString();
    // The follower's log starts after a line of its own, whatever came before it.
    Reply followed = greeted.run(Controller::followCommand(QStringLiteral("greeted"), QStringLiteral("0")));
    EXPECT_EQ(followed.err.replace("QELO_RUN_ALIVE\n", ""), "QELO_RUN_STATUS=0\n");
    EXPECT_EQ(followed.out, "Welcome! \nQELO_FOLLOW=0\nran\n");
}

INSTANTIATE_TEST_SUITE_P(Controllers, Runs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("Busybox") : std::string("Dash");
                         });

} // namespace
} // namespace qelo
