#include "core/remote_scripts.h"

#include "core/ssh_runner.h"

#include <QFile>

namespace qelo {

namespace {

// The rules of the run records (where they lie, when a run is over) stand once, in front of
// every script that reads them.
QString withRunRecords(const QString &name)
{
    return RemoteScripts::named(QStringLiteral("run_records.sh")) + QLatin1Char('\n') + RemoteScripts::named(name);
}

// The script `name` with its line `placeholder` replaced by `text`, unchanged. The line ends
// around it stay: the text begins a line of its own, and what follows it does too, whether or
// not the text ends with a line feed.
QString inPlaceOf(const QString &name, QString script, const QString &placeholder, const QString &text)
{
    const QString line = QLatin1Char('\n') + placeholder + QLatin1Char('\n');
    const qsizetype at = script.indexOf(line);
    if (at < 0)
        qFatal("script %s has no line %s", qPrintable(name), qPrintable(placeholder));
    return script.replace(at + 1, placeholder.size(), text);
}

} // namespace

// The scripts live as plain files in the resources so that they can be read, linted and run by
// hand exactly as the controller receives them.
QString RemoteScripts::named(const QString &name)
{
    QFile file(QStringLiteral(":/qelo/scripts/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("script resource %s is missing from the build", qPrintable(name));
    return QString::fromUtf8(file.readAll());
}

QString RemoteScripts::wrapping(const QString &name, const QString &installerText)
{
    return inPlaceOf(name, named(name), QStringLiteral("QELO_INSTALLER_TEXT"), installerText);
}

const QString &RemoteScripts::probe()
{
    static const QString text = withRunRecords(QStringLiteral("probe.sh"));
    return text;
}

const QString &RemoteScripts::runStart()
{
    // The supervisor is a script of its own, which the starter runs in a session of its own: its
    // text, the run records in front, stands in the starter's here-document.
    static const QString text =
        inPlaceOf(QStringLiteral("run_start.sh"), withRunRecords(QStringLiteral("run_start.sh")),
                  QStringLiteral("QELO_RUN_SUPERVISOR"), withRunRecords(QStringLiteral("run_supervise.sh")));
    return text;
}

const QString &RemoteScripts::runStop()
{
    static const QString text = withRunRecords(QStringLiteral("run_stop.sh"));
    return text;
}

const QString &RemoteScripts::runFollow()
{
    static const QString text = withRunRecords(QStringLiteral("run_follow.sh"));
    return text;
}

QString RemoteScripts::shellCommand(const QString &scriptText, const QStringList &arguments)
{
    QString command = QStringLiteral("sh -c ") + SshRunner::quoteArgument(scriptText);
    for (const QString &argument : arguments)
        command += QLatin1Char(' ') + SshRunner::quoteArgument(argument);
    return command;
}

} // namespace qelo
