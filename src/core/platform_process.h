#pragma once

// What the system offers to keep this process's memory to itself.

#include <QString>

namespace qelo::platform {

// The password the user types lives in this process's memory: no core file may carry it to the
// disk, and no other process of the user may read it (a debugger, /proc). Called first thing in
// main, before any thread starts. An error text, empty when done.
QString keepProcessMemoryPrivate();

// Large buffers (an operation's output runs to tens of megabytes) are given their own mappings,
// so that growing one moves its pages instead of copying its bytes, and a freed one goes back
// to the system at once. Called first thing in main.
void keepLargeBuffersMapped();

} // namespace qelo::platform
