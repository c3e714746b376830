#pragma once

#include "core/controller_scanner.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

namespace qelo::test {

inline QCoro::Task<QStringList> givePrefixes(QStringList prefixes)
{
    co_return prefixes;
}

// A prefix source for a scanner that walks exactly these /24 prefixes: loopback or a fixture's
// own network, never the PC's.
inline ControllerScanner::PrefixSource fixedPrefixes(QStringList prefixes)
{
    return [prefixes] {
        return givePrefixes(prefixes);
    };
}

} // namespace qelo::test
