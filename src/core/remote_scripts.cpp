#include "core/remote_scripts.h"

#include "core/ssh_runner.h"

#include <QFile>

namespace qelo {

namespace {

// The scripts live as plain files in the resources so that they can be read, linted and run
// by hand exactly as the controller receives them.
QString _scriptResource(const QString &name)
{
    QFile file(QStringLiteral(":/qelo/scripts/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("script resource %s is missing from the build", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

// The rules of the run records (where they lie, when a run is over) stand once, in front of
// every script that reads them.
QString _withRunRecords(const QString &name)
{
    return _scriptResource(QStringLiteral("run_records.sh")) + QLatin1Char('\n') + _scriptResource(name);
}

} // namespace

const QString &RemoteScripts::probe()
{
    static const QString text = _withRunRecords(QStringLiteral("probe.sh"));
    return text;
}

const QString &RemoteScripts::runStart()
{
    // The supervisor is a script of its own, which the starter runs in a session of its own: its
    // text, the run records in front, stands in the starter's here-document in place of a
    // placeholder line.
    static const QString text = [] {
        QString starter = _withRunRecords(QStringLiteral("run_start.sh"));
        const QString placeholder = QStringLiteral("\nQELO_RUN_SUPERVISOR\n");
        const qsizetype at = starter.indexOf(placeholder);
        if (at < 0)
            qFatal("run_start.sh has no place for the supervisor");
        starter.replace(at, placeholder.size(),
                        QLatin1Char('\n') + _withRunRecords(QStringLiteral("run_supervise.sh")));
        return starter;
    }();
    return text;
}

const QString &RemoteScripts::runStop()
{
    static const QString text = _withRunRecords(QStringLiteral("run_stop.sh"));
    return text;
}

const QString &RemoteScripts::runFollow()
{
    static const QString text = _withRunRecords(QStringLiteral("run_follow.sh"));
    return text;
}

QString RemoteScripts::shellCommand(const QString &scriptText, const QStringList &arguments)
{
    QString command = QStringLiteral("sh -c ") + SshRunner::_quote(scriptText);
    for (const QString &argument : arguments)
        command += QLatin1Char(' ') + SshRunner::_quote(argument);
    return command;
}

const QString &RemoteScripts::backupScript()
{
    static const QString text = _scriptResource(QStringLiteral("backup.sh"));
    return text;
}

QString RemoteScripts::removeWrapper(const QString &installerText)
{
    static const QString head = _scriptResource(QStringLiteral("remove_head.sh"));
    // The tail starts on a line of its own whether or not the installer ends with a line feed.
    static const QString tail = QLatin1Char('\n') + _scriptResource(QStringLiteral("remove_tail.sh"));
    return head + installerText + tail;
}

} // namespace qelo
