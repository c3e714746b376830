#include "core/remote_scripts.h"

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

} // namespace

const QString &RemoteScripts::probe()
{
    static const QString text = _scriptResource(QStringLiteral("probe.sh"));
    return text;
}

} // namespace qelo
