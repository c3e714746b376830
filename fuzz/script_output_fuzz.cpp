// What the operation runner reads from a script's output: the step markers in each piece
// (`_consume`), against a plain reading of its rule.
//
// Input: byte 0 chooses the operation (a row of the operation table) and the verify row's first
// state, byte 1 the first states of the other rows; the rest is standard output, then after a
// 0x1D byte standard error, each cut into the pieces that arrive one by one at every 0x1E byte.
#include "fuzz_check.h"

#include "core/installer_controller.h"
#include "core/installer_controller_rows.h"
#include "core/installer_controller_seam.h"
#include "core/operation_table.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

using namespace qelo;
using namespace qelo::fuzz;

InstallerController &controller()
{
    // Reachable for the whole run, so it is never a leak; an application is made only when the
    // program running the target has none.
    static InstallerController *instance = [] {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "script_output_fuzz";
            static char *argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
        return new InstallerController(InstallerSettings{});
    }();
    return *instance;
}

QList<QByteArray> piecesOf(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QList<QByteArray>() : bytes.split('\x1e');
}

// `_consume` read plainly: a backup marker starts the backup row; a copy's line, after that,
// finishes it; an apply marker (the step an operation's row names) finishes it too and starts the
// apply row. Rows the operation lacks stay absent.
void consumeReference(QList<ProgressStep> &rows, const QString &piece)
{
    auto set = [&rows](const QString &key, RunStepState state) {
        for (ProgressStep &row : rows) {
            if (row.key == key)
                row.state = state;
        }
    };
    if (piece.contains(QLatin1String("QELO_STEP=backup")))
        set(QStringLiteral("backup"), RunStepState::running);
    if (piece.contains(QLatin1String("QELO_BACKUP=")))
        set(QStringLiteral("backup"), RunStepState::done);
    const QList<OperationDescriptor> &table = operationTable();
    if (std::any_of(table.cbegin(), table.cend(), [&piece](const OperationDescriptor &row) {
            return !row.applyMarker.isEmpty() && piece.contains(QStringLiteral("QELO_STEP=") + row.applyMarker);
        })) {
        set(QStringLiteral("backup"), RunStepState::done);
        set(QStringLiteral("apply"), RunStepState::running);
    }
}

bool sameRows(const QList<ProgressStep> &a, const QList<ProgressStep> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].key != b[i].key || a[i].title != b[i].title || a[i].state != b[i].state)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const auto operations = int(operationTable().size());
    const auto operation = operationTable()[data[0] % operations].operation;
    QList<ProgressStep> expected = _stepsFor(operation);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const int bits = i < 4 ? data[1] >> (2 * i) : data[0] / operations;
        expected[i].state = RunStepState(bits & 3);
    }
    InstallerController &installer = controller();
    installer.steps()->assign(expected);

    const QByteArray rest = bytesOf(data + 2, size - 2);
    const qsizetype split = rest.indexOf('\x1d');
    const QByteArray outBytes = split < 0 ? rest : rest.left(split);
    const QByteArray errBytes = split < 0 ? QByteArray() : rest.mid(split + 1);

    // The runner hands on standard output and standard error as they come; here output first.
    for (const QByteArray *bytes : {&outBytes, &errBytes}) {
        for (const QByteArray &pieceBytes : piecesOf(*bytes)) {
            const QString piece = QString::fromUtf8(pieceBytes);
            InstallerControllerSeam(installer).consume(piece);
            consumeReference(expected, piece);
            QELO_FUZZ_REQUIRE(sameRows(installer.steps()->rows(), expected));
        }
    }
    return 0;
}
