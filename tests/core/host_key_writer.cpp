// Remembers the host keys of many made-up controllers in one known-hosts file, as a second copy
// of the application would: the test of two copies writing at once starts two of these.
//
//   host_key_writer FILE HOST-PREFIX COUNT
// remembers a new Ed25519 key for HOST-PREFIX0 … HOST-PREFIX(COUNT-1), port 2222.

#include "core/host_key_store.h"

#include <QCoreApplication>
#include <QString>

#include <libssh/libssh.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: host_key_writer FILE HOST-PREFIX COUNT\n");
        return 2;
    }
    const qelo::HostKeyStore store(arguments[1]);
    const int count = arguments[3].toInt();
    for (int i = 0; i < count; ++i) {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
            std::fprintf(stderr, "no key made\n");
            return 1;
        }
        const auto problem = store.verify(key, arguments[2] + QString::number(i), 2222);
        ssh_key_free(key);
        if (problem) {
            std::fprintf(stderr, "%s\n", problem->what());
            return 1;
        }
    }
    return 0;
}
