#include "core/http_text.h"

#include "core/text_rules.h"

#include <QStringDecoder>

namespace qelo {

QString _charsetOf(const QString &contentType)
{
    const auto parameters = QStringView(contentType).split(QLatin1Char(';'));
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QStringView parameter = parameters[i].trimmed();
        const qsizetype eq = parameter.indexOf(QLatin1Char('='));
        if (eq < 0 || parameter.left(eq).trimmed().compare(QLatin1String("charset"), Qt::CaseInsensitive) != 0)
            continue;
        QStringView value = parameter.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value.toString();
    }
    return {};
}

std::optional<QString> decodeHttpBody(const QString &contentType, const QByteArray &body)
{
    QString charset = _charsetOf(contentType);
    if (charset.isEmpty()) {
        const QString mediaType = QStringView(contentType).split(QLatin1Char(';')).value(0).trimmed().toString().toLower();
        const bool json = mediaType == QLatin1String("application/json") || mediaType.endsWith(QLatin1String("+json"));
        charset = json ? QStringLiteral("UTF-8") : QStringLiteral("ISO-8859-1");
    }
    QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(body);
    return text;
}

} // namespace qelo
