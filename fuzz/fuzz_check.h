#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

// What every fuzz target shares: the property check and the way an input becomes text.
namespace qelo::fuzz {

// A broken property is a fault like a crash. By default it is printed and the process aborts,
// so that libFuzzer keeps the input; the replay tests install a handler that fails the test.
using ViolationHandler = void (*)(const char *property, const char *file, int line);
void setViolationHandler(ViolationHandler handler);
void reportViolation(const char *property, const char *file, int line);

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Input bytes read as the application reads controller output: UTF-8, malformed bytes as U+FFFD.
inline QString textOf(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Input bytes taken two by two as UTF-16 units, so that lone surrogates reach the code too.
inline QString utf16Of(const uint8_t *data, size_t size)
{
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    if (!text.isEmpty())
        std::memcpy(text.data(), data, size_t(text.size()) * sizeof(QChar));
    return text;
}

} // namespace qelo::fuzz

#define QELO_FUZZ_REQUIRE(condition)                                                                                   \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::qelo::fuzz::reportViolation(#condition, __FILE__, __LINE__);                                             \
    } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
