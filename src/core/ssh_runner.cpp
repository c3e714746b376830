#include "core/ssh_runner.h"
// Implementation pending.
namespace qelo {
SshRunner::SshRunner(std::chrono::milliseconds connectTimeout, QObject *parent) : QObject(parent), m_connectTimeout(connectTimeout) {}
SshRunner::~SshRunner() = default;
}
