#include "core/models.h"
