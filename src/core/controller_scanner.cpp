#include "core/controller_scanner.h"
// Implementation pending.
namespace qelo {
ControllerScanner::ControllerScanner(QObject *parent) : QObject(parent) {}
ControllerScanner::~ControllerScanner() = default;
}
