#include "core/controller_scanner.h"
// Implementation pending.
