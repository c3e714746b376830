#pragma once

// Thread names, as a look at the application's threads (top -H, a debugger) shows them.

namespace qelo::platform {

// Names the calling thread. At most 15 characters: Linux refuses a longer name.
void nameThisThread(const char *name);

} // namespace qelo::platform
