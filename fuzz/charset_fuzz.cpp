// The installer's charset decoding: `decodeScriptBody` never gives text for bytes that are
// invalid in the chosen set, always gives it for valid ones, and gives exactly the characters
// the bytes stand for; `decodeHttpBody` likewise for the sets both read the same way.
//
// Input: the first line is the Content-Type header (none when there is no line feed), the rest
// the body.
#include "fuzz_check.h"

#include "core/http_text.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

using namespace qelo;
using namespace qelo::fuzz;

enum class Set { utf8, latin1, ascii };

// RFC 3629's UTF-8: the text, or none when a byte sequence is not well-formed.
std::optional<QString> utf8Reference(const QByteArray &bytes)
{
    std::u32string codePoints;
    const auto at = [&bytes](qsizetype i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u;
    };
    const auto inRange = [](unsigned byte, unsigned low, unsigned high) {
        return byte >= low && byte <= high;
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const unsigned b0 = at(i);
        unsigned length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        char32_t value = 0;
        if (b0 < 0x80) {
            length = 1;
            value = b0;
        } else if (inRange(b0, 0xC2, 0xDF)) {
            length = 2;
            value = b0 & 0x1F;
        } else if (inRange(b0, 0xE0, 0xEF)) {
            length = 3;
            value = b0 & 0x0F;
            low = b0 == 0xE0 ? 0xA0 : 0x80;
            high = b0 == 0xED ? 0x9F : 0xBF;
        } else if (inRange(b0, 0xF0, 0xF4)) {
            length = 4;
            value = b0 & 0x07;
            low = b0 == 0xF0 ? 0x90 : 0x80;
            high = b0 == 0xF4 ? 0x8F : 0xBF;
        } else {
            return std::nullopt;
        }
        for (unsigned k = 1; k < length; ++k) {
            const unsigned byte = at(i + k);
            if (!inRange(byte, k == 1 ? low : 0x80, k == 1 ? high : 0xBF))
                return std::nullopt;
            value = (value << 6) | (byte & 0x3F);
        }
        codePoints.push_back(value);
        i += length;
    }
    return QString::fromUcs4(codePoints.data(), qsizetype(codePoints.size()));
}

bool isAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char byte) { return static_cast<unsigned char>(byte) < 0x80; });
}

// A byte order mark at the start of UTF-8 may be dropped by the decoder: it marks the encoding
// and is no character of the script.
bool sameUtf8Text(const QString &decoded, const QString &reference)
{
    return decoded == reference || (reference.startsWith(QChar(0xFEFF)) && decoded == reference.mid(1));
}

void checkDeclaredSet(const QString &contentType, Set set, const QByteArray &body)
{
    const std::optional<QString> script = decodeScriptBody(contentType, body);
    switch (set) {
    case Set::utf8: {
        const std::optional<QString> reference = utf8Reference(body);
        QELO_FUZZ_REQUIRE(script.has_value() == reference.has_value());
        if (script && reference)
            QELO_FUZZ_REQUIRE(sameUtf8Text(*script, *reference));
        break;
    }
    case Set::ascii:
        QELO_FUZZ_REQUIRE(script.has_value() == isAscii(body));
        if (script)
            QELO_FUZZ_REQUIRE(*script == QString::fromLatin1(body));
        break;
    case Set::latin1:
        QELO_FUZZ_REQUIRE(script == QString::fromLatin1(body));
        break;
    }
}

// Registered names and aliases, letter case changed by the input's bits.
QString spelled(const char *name, const QByteArray &bits)
{
    QString text = QString::fromLatin1(name);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!bits.isEmpty() && (static_cast<unsigned char>(bits[i % bits.size()]) >> (i % 8)) & 1)
            text[i] = text[i].isUpper() ? text[i].toLower() : text[i].toUpper();
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    const qsizetype lineEnd = input.indexOf('\n');
    const QString contentType = lineEnd < 0 ? QString() : QString::fromUtf8(input.left(lineEnd));
    const QByteArray body = lineEnd < 0 ? input : input.mid(lineEnd + 1);

    // Whatever the header says: text only as ISO-8859-1, or as the UTF-8 the bytes really are.
    const std::optional<QString> script = decodeScriptBody(contentType, body);
    const std::optional<QString> reference = utf8Reference(body);
    if (isAscii(body))
        QELO_FUZZ_REQUIRE(script == QString::fromLatin1(body));
    if (script)
        QELO_FUZZ_REQUIRE(*script == QString::fromLatin1(body) || (reference && sameUtf8Text(*script, *reference)));
    else
        QELO_FUZZ_REQUIRE(!isAscii(body));
    (void)decodeHttpBody(contentType, body);

    // The same body under each declared set, by every registered name.
    static const std::array utf8Names{"UTF-8", "csUTF8"};
    static const std::array latin1Names{"ISO-8859-1", "ISO_8859-1:1987", "iso-ir-100", "ISO_8859-1", "latin1",
                                        "l1",         "IBM819",          "CP819",      "csISOLatin1"};
    static const std::array asciiNames{
        "US-ASCII", "ANSI_X3.4-1968", "iso-ir-6", "ANSI_X3.4-1986", "ISO_646.irv:1991", "ISO646-US",
        "us",       "IBM367",         "cp367",    "csASCII"};
    const QByteArray bits = input.left(8);
    const size_t pick = size ? data[size - 1] : 0;
    const QString sh = QStringLiteral("text/x-shellscript; charset=");
    checkDeclaredSet(sh + spelled(utf8Names[pick % utf8Names.size()], bits), Set::utf8, body);
    checkDeclaredSet(QStringLiteral("text/plain;charset=\"") + spelled("utf-8", bits) + QLatin1Char('"'), Set::utf8,
                     body);
    checkDeclaredSet(QStringLiteral("application/json"), Set::utf8, body);
    checkDeclaredSet(spelled("Application/JSON", bits) + QStringLiteral(" ; version=2"), Set::utf8, body);
    checkDeclaredSet(sh + spelled(latin1Names[pick % latin1Names.size()], bits), Set::latin1, body);
    checkDeclaredSet(sh + spelled(asciiNames[pick % asciiNames.size()], bits), Set::ascii, body);
    checkDeclaredSet(QStringLiteral("text/plain"), Set::latin1, body);
    checkDeclaredSet(QString(), Set::latin1, body);
    checkDeclaredSet(sh + QStringLiteral("KOI8-R"), Set::latin1, body);
    checkDeclaredSet(QStringLiteral("application/json; charset=windows-1251"), Set::latin1, body);

    // The general decoder, for the cloud's answer: well-formed text read as it is, any bytes
    // taken by ISO-8859-1.
    const std::optional<QString> json = decodeHttpBody(QStringLiteral("application/json"), body);
    const std::optional<QString> utf8 =
        decodeHttpBody(QStringLiteral("text/plain; charset=") + spelled("utf-8", bits), body);
    QELO_FUZZ_REQUIRE(json.has_value() && utf8.has_value() && json == utf8);
    if (json && reference)
        QELO_FUZZ_REQUIRE(sameUtf8Text(*json, *reference));
    QELO_FUZZ_REQUIRE(decodeHttpBody(sh + spelled("iso-8859-1", bits), body) == QString::fromLatin1(body));
    QELO_FUZZ_REQUIRE(decodeHttpBody(QStringLiteral("text/plain"), body) == QString::fromLatin1(body));

    // A set this platform cannot read gives no text from the general decoder.
    QELO_FUZZ_REQUIRE(!decodeHttpBody(QStringLiteral("text/plain; charset=x-no-such-set"), body).has_value());
    return 0;
}
