#include "core/errors.h"

namespace qelo {

QeloError::QeloError(QString text)
    : m_text(std::move(text))
    , m_utf8(m_text.toUtf8())
{
}

QeloError stateError(const QString &message)
{
    return QeloError(QStringLiteral("Bad state: ") + message);
}

QString errorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const QeloError *>(&error))
        return own->text();
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace qelo
