#pragma once

#include "core/errors.h"

#include <QString>

namespace qelo {

// The one place where an error becomes the sentence the user reads: one Russian sentence per
// kind. None of them names a password, the factory one included.
QString friendlySshError(const QeloError &error);

// True when the controller refused the user name or password: the silent check then asks the
// user for a password instead of showing an error.
bool isAuthFailure(const QeloError &error);

// Whether a sentence shown to the user is the one for a changed host key (the window offers to
// trust the new key beside it).
bool isHostKeyChanged(const QString &message);

} // namespace qelo
