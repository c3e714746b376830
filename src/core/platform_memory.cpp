#include "core/platform_memory.h"

#include <cstdint>
#include <new>
#include <sys/mman.h>

namespace qelo::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

bool _mappedByItself(std::size_t bytes)
{
    return bytes >= kHugePage;
}

std::size_t _rounded(std::size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

} // namespace

void *allocateFilledBuffer(std::size_t bytes)
{
    if (!_mappedByItself(bytes))
        return ::operator new(bytes);
    // A mapping one huge page larger than asked, cut down to the aligned part: the kernel backs
    // only an aligned stretch with huge pages.
    const std::size_t size = _rounded(bytes);
    void *mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t after = start + size + kHugePage - (aligned + size); after > 0)
        ::munmap(reinterpret_cast<void *>(aligned + size), after);
    // Advice only: where huge pages are off, the buffer is an ordinary mapping.
    ::madvise(reinterpret_cast<void *>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void *>(aligned);
}

void freeFilledBuffer(void *buffer, std::size_t bytes) noexcept
{
    if (!buffer)
        return;
    if (!_mappedByItself(bytes)) {
        ::operator delete(buffer);
        return;
    }
    ::munmap(buffer, _rounded(bytes));
}

} // namespace qelo::platform
