// What the operation runner reads from a script's output: the step markers in each piece
// (`_consume`) and the failure message of the whole output (`_errorFromOutput`), each against a
// plain reading of its rule.
//
// Input: byte 0 chooses the operation (a row of the operation table) and the verify row's first state, byte 1 the first
// states of the other rows; the rest is standard output, then after a 0x1D byte standard error, each cut into the
// pieces that arrive one by one at every 0x1E byte.
#include "fuzz_check.h"
#include "reference_rules.h"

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

// `_errorFromOutput` read plainly: the first line, both outputs joined by a line feed, that
// begins with the error marker gives the trimmed rest of that line.
std::optional<QString> errorReference(const QString &out, const QString &err)
{
    const QString text = out + QLatin1Char('\n') + err;
    const QLatin1String marker("QELO_ERROR=");
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = QStringView(text).mid(start, end - start);
        if (line.startsWith(marker))
            return trimmedReference(line.mid(marker.size())).toString();
        if (end == text.size())
            break;
        start = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
    }
    return std::nullopt;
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

    QString out;
    QString err;
    // The runner hands on standard output and standard error as they come; here output first.
    for (const auto &[bytes, whole] : {std::pair{&outBytes, &out}, std::pair{&errBytes, &err}}) {
        for (const QByteArray &pieceBytes : piecesOf(*bytes)) {
            const QString piece = QString::fromUtf8(pieceBytes);
            *whole += piece;
            InstallerControllerSeam(installer).consume(piece);
            consumeReference(expected, piece);
            QELO_FUZZ_REQUIRE(sameRows(installer.steps()->rows(), expected));
        }
    }

    const std::optional<QString> message = _errorFromOutput(SshResult{1, out, err});
    QELO_FUZZ_REQUIRE(message == errorReference(out, err));
    if (message) {
        QELO_FUZZ_REQUIRE(!message->contains(QLatin1Char('\n')) && !message->contains(QLatin1Char('\r')));
        QELO_FUZZ_REQUIRE(trimmedReference(*message) == QStringView(*message));
    }
    return 0;
}
