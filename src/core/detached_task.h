#pragma once

#include <qcoro/qcorotask.h>

namespace qelo {

// Starts an operation without waiting for it. Whatever it raises is caught and logged with
// `what`: QCoro drops the error of a task nobody awaits without a word.
void startDetached(QCoro::Task<> task, const char *what);

} // namespace qelo
