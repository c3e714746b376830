#include "core/errors.h"

namespace qelo {

QeloError::QeloError(QString text)
    : QeloError(ErrorKind::unclassified, std::move(text))
{
}

QeloError::QeloError(ErrorKind kind, QString text, QString detail)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_detail(std::move(detail))
    , m_utf8(m_text.toUtf8())
{
}

QeloError errorOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const QeloError *>(&error))
        return *own;
    return QeloError(QString::fromUtf8(error.what()));
}

QeloError errorOf(const std::exception_ptr &error)
{
    if (!error)
        return QeloError(QString());
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorOf(e);
    } catch (...) {
        return QeloError(QStringLiteral("Unknown error"));
    }
}

QString errorText(const std::exception &error)
{
    return errorOf(error).text();
}

QString errorText(const std::exception_ptr &error)
{
    return error ? errorOf(error).text() : QString();
}

} // namespace qelo
