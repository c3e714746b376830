#include "core/name_lookup.h"

#include "core/connect_guard.h"

#include <QStringList>

#include <algorithm>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qelo {

namespace {

constexpr qsizetype kMaxNameLength = 253;
constexpr qsizetype kMaxLabelLength = 63;

bool isLabelCharacter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

} // namespace

bool _looksLikeHostName(const QString &text)
{
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    const bool wellFormed = std::all_of(labels.cbegin(), labels.cend(), [](const QString &label) {
        return !label.isEmpty() && label.size() <= kMaxLabelLength && !label.startsWith(QLatin1Char('-'))
            && !label.endsWith(QLatin1Char('-')) && std::all_of(label.cbegin(), label.cend(), isLabelCharacter);
    });
    const bool hasLetter = std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.isLetter(); });
    return wellFormed && hasLetter;
}

NameLookup lookUpIPv4(const QString &name)
{
    // A test program may only look up names that stay on its own machine.
    checkConnectAllowed(name);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int status = ::getaddrinfo(name.toUtf8().constData(), nullptr, &hints, &found);
    if (status != 0)
        return {std::nullopt, QString::fromLocal8Bit(::gai_strerror(status))};
    NameLookup lookup;
    for (const addrinfo *entry = found; entry && !lookup.address; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            lookup.address = QString::fromLatin1(text);
    }
    ::freeaddrinfo(found);
    if (!lookup.address)
        lookup.error = QStringLiteral("no IPv4 address");
    return lookup;
}

} // namespace qelo
