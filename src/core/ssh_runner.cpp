#include "core/ssh_runner.h"
// Implementation pending.
