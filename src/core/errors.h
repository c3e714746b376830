#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace qelo {

// An error of the core: it carries one text, which passes up unchanged until a user-level
// operation turns it into a Russian sentence.
class QeloError : public std::exception {
public:
    explicit QeloError(QString text);
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// A state error, worded as "Bad state: " and its message.
QeloError stateError(const QString &message);

// The text form of any error.
QString errorText(const std::exception &error);
QString errorText(const std::exception_ptr &error);

} // namespace qelo
