// Every seed and every input that ever broke a fuzz target, fed once more to the same target in
// the ordinary test trees, so that a fault once found cannot come back unseen.
#include "fuzz_check.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cctype>
#include <ostream>

namespace {

struct Case {
    QString path;
    std::string name;
};

void PrintTo(const Case &testCase, std::ostream *out)
{
    *out << testCase.path.toStdString();
}

QList<Case> casesIn(const QString &folder, const char *kind)
{
    QList<Case> cases;
    const QDir dir(QStringLiteral(QELO_FUZZ_DIR) + QLatin1Char('/') + folder + QStringLiteral("/" QELO_FUZZ_TARGET));
    for (const QString &file : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (file.startsWith(QLatin1Char('.')))
            continue;
        std::string name = std::string(kind) + "_" + file.toStdString();
        for (char &c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        cases.append({dir.filePath(file), name});
    }
    return cases;
}

QList<Case> allCases()
{
    return casesIn(QStringLiteral("corpus"), "seed") + casesIn(QStringLiteral("regressions"), "regression");
}

void failTest(const char *property, const char *file, int line)
{
    ADD_FAILURE_AT(file, line) << "property broken: " << property;
}

class FuzzCase : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { qelo::fuzz::setViolationHandler(failTest); }
    void TearDown() override { qelo::fuzz::setViolationHandler(nullptr); }
};

TEST_P(FuzzCase, KeepsEveryProperty)
{
    QFile file(GetParam().path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray bytes = file.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzCase, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

TEST(FuzzCorpus, HasSeeds)
{
    EXPECT_FALSE(casesIn(QStringLiteral("corpus"), "seed").isEmpty());
}

} // namespace
