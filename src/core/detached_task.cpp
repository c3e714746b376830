#include "core/detached_task.h"

#include "core/errors.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDetached, "qelo.detached", QtWarningMsg)

namespace qelo {

namespace {

QCoro::Task<> runDetached(QCoro::Task<> task, const char *what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcDetached) << what << "ended with an error:" << errorText(e);
    } catch (...) {
        qCWarning(lcDetached) << what << "ended with an unknown error";
    }
}

} // namespace

void startDetached(QCoro::Task<> task, const char *what)
{
    runDetached(std::move(task), what);
}

} // namespace qelo
