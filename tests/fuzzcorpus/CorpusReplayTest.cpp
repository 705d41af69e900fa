// Replays the fuzzers' kept inputs: each must pass its entry's checks without a finding.
#include "FuzzEntries.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <ostream>

namespace fuzz {
// GoogleTest finds this by argument-dependent lookup, so it must stay in Target's namespace.
inline void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }
}  // namespace fuzz

namespace {

class CorpusReplay : public ::testing::TestWithParam<fuzz::Target> {};

TEST_P(CorpusReplay, EveryKeptInputPasses)
{
    const QDir dir(qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/fuzz/corpus/") +
                   QString::fromLatin1(GetParam().name));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // A missing folder also lists as empty, so an unset VELMORA_SOURCE_DIR fails here instead of
    // passing with nothing replayed.
    ASSERT_FALSE(files.isEmpty()) << "no corpus in " << dir.path().toStdString();
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray data = file.readAll();
        try {
            GetParam().entry(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        } catch (const std::exception& e) {
            // Non-fatal, so the inputs after a throwing one still run.
            ADD_FAILURE() << name.toStdString() << ": " << e.what();
        }
    }
}

// Each target's name becomes a test name as well as its corpus folder, so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(fuzz::kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
