#include "core/http_text.h"

#include "core/text_rules.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>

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

namespace {

QString mediaTypeOf(const QString &contentType)
{
    return QStringView(contentType).split(QLatin1Char(';')).value(0).trimmed().toString().toLower();
}

bool isJsonType(const QString &mediaType)
{
    return mediaType == QLatin1String("application/json") || mediaType.endsWith(QLatin1String("+json"));
}

enum class ScriptCharset { utf8, latin1, ascii };

// The registered names and aliases of the three sets a script may declare.
std::optional<ScriptCharset> scriptCharsetNamed(const QString &name)
{
    static const QHash<QString, ScriptCharset> names = [] {
        QHash<QString, ScriptCharset> table;
        for (const char *alias : {"utf-8", "csutf8"})
            table.insert(QLatin1String(alias), ScriptCharset::utf8);
        for (const char *alias : {"iso-8859-1", "iso_8859-1", "iso_8859-1:1987", "iso-ir-100", "latin1", "l1", "ibm819",
                                  "cp819", "csisolatin1"})
            table.insert(QLatin1String(alias), ScriptCharset::latin1);
        for (const char *alias : {"us-ascii", "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso_646.irv:1991",
                                  "iso646-us", "us", "ibm367", "cp367", "csascii"})
            table.insert(QLatin1String(alias), ScriptCharset::ascii);
        return table;
    }();
    const auto found = names.constFind(name.toLower());
    return found == names.cend() ? std::nullopt : std::optional(*found);
}

} // namespace

std::optional<QString> decodeScriptBody(const QString &contentType, const QByteArray &body)
{
    ScriptCharset charset = ScriptCharset::latin1;
    if (const auto named = scriptCharsetNamed(_charsetOf(contentType)))
        charset = *named;
    else if (_charsetOf(contentType).isEmpty() && mediaTypeOf(contentType) == QLatin1String("application/json"))
        charset = ScriptCharset::utf8;

    switch (charset) {
    case ScriptCharset::latin1:
        return QString::fromLatin1(body);
    case ScriptCharset::ascii:
        if (std::any_of(body.cbegin(), body.cend(), [](char byte) { return static_cast<unsigned char>(byte) > 0x7f; }))
            return std::nullopt;
        return QString::fromLatin1(body);
    case ScriptCharset::utf8: {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(body);
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    }
    return std::nullopt;
}

std::optional<QString> decodeHttpBody(const QString &contentType, const QByteArray &body)
{
    QString charset = _charsetOf(contentType);
    if (charset.isEmpty())
        charset = isJsonType(mediaTypeOf(contentType)) ? QStringLiteral("UTF-8") : QStringLiteral("ISO-8859-1");
    QStringDecoder decoder(charset.toLatin1().constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(body);
    return text;
}

} // namespace qelo
