#pragma once

// Memory for the large text buffers a long operation's output is decoded into.

#include <cstddef>

namespace qelo::platform {

// Room for `bytes` that the caller fills whole, soon after: a buffer of megabytes written once.
// On Linux one that spans a huge page (2 MiB) gets a mapping of its own, aligned and marked for
// huge pages: a fresh page costs a fault and the zeroing of it, and in 4 KiB pages faults were
// most of what writing tens of megabytes of output cost. Never null (throws std::bad_alloc).
void *allocateFilledBuffer(std::size_t bytes);
// Gives back what allocateFilledBuffer(bytes) gave.
void freeFilledBuffer(void *buffer, std::size_t bytes) noexcept;

} // namespace qelo::platform
