#include "core/platform_thread.h"

#include <pthread.h>

namespace qelo::platform {

void nameThisThread(const char *name)
{
    pthread_setname_np(pthread_self(), name);
}

} // namespace qelo::platform
