#include "core/utf8_to_utf16.h"

#include <QStringDecoder>

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qelo {

namespace {

using Byte = unsigned char;

bool _isContinuation(Byte byte)
{
    return (byte & 0xC0) == 0x80;
}

// Widens the ASCII bytes at `from` until the first byte that is not ASCII (or `end`), writing a
// whole block beyond them where one fits: the caller's room holds one character per byte.
void _copyAscii(const Byte *&from, const Byte *end, char16_t *&out)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    while (end - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        const unsigned high = unsigned(_mm_movemask_epi8(bytes));
        if (high != 0) {
            const int ascii = std::countr_zero(high);
            from += ascii;
            out += ascii;
            return;
        }
        from += 16;
        out += 16;
    }
#else
    while (end - from >= 8) {
        std::uint64_t word;
        std::memcpy(&word, from, sizeof word);
        if (word & 0x8080808080808080u)
            break;
        for (int i = 0; i < 8; ++i)
            out[i] = from[i];
        from += 8;
        out += 8;
    }
#endif
    while (from < end && *from < 0x80)
        *out++ = *from++;
}

// Converts the well-formed two-byte characters at `from` (U+0080 to U+07FF: Cyrillic, in a Russian
// log often a word of them) until anything else; the caller has seen one there. Eight at a time
// with SSE2 where the block holds them, with whole blocks written as for ASCII.
void _copyTwoByte(const Byte *&from, const Byte *end, char16_t *&out)
{
#ifdef __SSE2__
    // Little-endian lanes of two bytes: the lead in the low byte, its continuation in the high.
    const __m128i shapeMask = _mm_set1_epi16(short(0xC0E0));
    const __m128i shape = _mm_set1_epi16(short(0x80C0));
    const __m128i overlongMask = _mm_set1_epi16(0x001E); // C0 and C1 lead only overlong forms
    const __m128i zero = _mm_setzero_si128();
    while (end - from >= 16) {
        const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i wellFormed = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(pairs, overlongMask), zero),
                                                    _mm_cmpeq_epi16(_mm_and_si128(pairs, shapeMask), shape));
        const __m128i characters = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(pairs, _mm_set1_epi16(0x1F)), 6),
                                                _mm_and_si128(_mm_srli_epi16(pairs, 8), _mm_set1_epi16(0x3F)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), characters);
        const unsigned bad = ~unsigned(_mm_movemask_epi8(wellFormed)) & 0xFFFF;
        if (bad != 0) {
            const int good = std::countr_zero(bad) / 2;
            from += 2 * good;
            out += good;
            break;
        }
        from += 16;
        out += 8;
    }
#endif
    while (end - from >= 2 && from[0] >= 0xC2 && from[0] <= 0xDF && _isContinuation(from[1])) {
        *out++ = char16_t(((from[0] & 0x1F) << 6) | (from[1] & 0x3F));
        from += 2;
    }
}

// Qt's decoder on [from, end), written at `out`: as the start of the stream (a byte order mark
// first is left out) or as a stretch that continues it (the mark is a character).
char16_t *_qtDecode(const Byte *from, const Byte *end, char16_t *out, bool atStreamStart)
{
    auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    if (atStreamStart)
        flags = QStringDecoder::Flag::Stateless;
    QStringDecoder decoder(QStringDecoder::Utf8, flags);
    QChar *const start = reinterpret_cast<QChar *>(out);
    const QChar *const written =
        decoder.appendToBuffer(start, QByteArrayView(reinterpret_cast<const char *>(from), end - from));
    return out + (written - start);
}

} // namespace

char16_t *utf8ToUtf16(QByteArrayView bytes, char16_t *out, bool atStreamStart)
{
    const Byte *at = reinterpret_cast<const Byte *>(bytes.data());
    const Byte *const end = at + bytes.size();
    // Qt leaves out a byte order mark at the start; the first stretch goes to it when it begins
    // with one.
    bool first = atStreamStart;
    while (at < end) {
        const Byte lead = *at;
        if (lead < 0x80) {
            _copyAscii(at, end, out);
        } else if (lead >= 0xC2 && lead <= 0xDF && end - at >= 2 && _isContinuation(at[1])) {
            _copyTwoByte(at, end, out);
        } else if (lead >= 0xE0 && lead <= 0xEF && end - at >= 3 && _isContinuation(at[2])
                   && (lead == 0xE0       ? at[1] >= 0xA0 && at[1] <= 0xBF // not overlong
                           : lead == 0xED ? at[1] >= 0x80 && at[1] <= 0x9F // not a surrogate
                                          : _isContinuation(at[1]))
                   && !(first && lead == 0xEF && at[1] == 0xBB && at[2] == 0xBF)) {
            *out++ = char16_t(((lead & 0x0F) << 12) | ((at[1] & 0x3F) << 6) | (at[2] & 0x3F));
            at += 3;
        } else {
            // Anything else, up to and with the next ASCII byte, goes to Qt's decoder. It takes
            // a malformed byte as one U+FFFD and goes on with the next, and an ASCII byte is
            // never part of a character: it reads the stretch as it reads the stretch within the
            // whole, and never finds a character cut short at its end.
            const Byte *stretchEnd = at + 1;
            while (stretchEnd < end && *stretchEnd >= 0x80)
                ++stretchEnd;
            if (stretchEnd < end)
                ++stretchEnd;
            out = _qtDecode(at, stretchEnd, out, first);
            at = stretchEnd;
        }
        first = false;
    }
    return out;
}

} // namespace qelo
