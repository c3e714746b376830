#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>
#include <string>

// Readable failure messages for texts: GoogleTest finds these by argument-dependent lookup, and
// QString and QByteArray live in the global namespace.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray &bytes, std::ostream *out)
{
    *out << '"' << bytes.toStdString() << '"';
}

namespace qelo::test {

// A text for a failure message written with <<.
inline std::string str(const QString &text)
{
    return text.toStdString();
}

} // namespace qelo::test
