#pragma once

#include <QByteArrayView>

namespace qelo {

// UTF-8 to UTF-16, written at `out`, which has room for one character per byte; returns the end
// of what was written. The text is exactly what Qt's decoder makes of the same bytes in one call
// (QString::fromUtf8): every malformed byte one U+FFFD, and a byte order mark that begins the
// bytes left out, unless `atStreamStart` is false (the bytes continue a stream, where such a mark
// is a character like any other). A controller's output is mostly ASCII and Cyrillic, which Qt
// 6.4's decoder converts a character at a time through a general routine: here ASCII goes sixteen
// bytes at a time (eight where SSE2 is missing), and well-formed two- and three-byte characters
// are converted in place; whatever else comes (four-byte characters, malformed bytes) is left to
// Qt's decoder, a stretch at a time.
char16_t *utf8ToUtf16(QByteArrayView bytes, char16_t *out, bool atStreamStart = true);

} // namespace qelo
