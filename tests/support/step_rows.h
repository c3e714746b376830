#pragma once

// The operation's rows as a test reads them: one letter a row, in their order.

#include "core/installer_controller.h"
#include "core/list_models.h"
#include "core/models.h"

#include <QChar>
#include <QString>

namespace qelo::test {

inline QChar letterOf(RunStepState state)
{
    switch (state) {
    case RunStepState::waiting:
        return QLatin1Char('W');
    case RunStepState::running:
        return QLatin1Char('R');
    case RunStepState::done:
        return QLatin1Char('D');
    case RunStepState::failed:
        return QLatin1Char('F');
    }
    return QLatin1Char('?');
}

// The rows as one word of state letters in their order, "DDRW", "DDFFW" and the like.
inline QString rowsOf(const InstallerController &c)
{
    QString word;
    for (int i = 0; i < c.steps()->rowCount(); ++i)
        word += letterOf(c.steps()->data(c.steps()->index(i), StepList::StateRole).value<RunStepState>());
    return word;
}

} // namespace qelo::test
