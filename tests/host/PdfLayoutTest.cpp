// The PDF the batch report writes against the same pages painted by Qt's painter (what the
// preview and the printer draw), both read back by poppler: the same words at the same places,
// every font embedded as a subset with its characters, on the demo report and on a generated
// 5,000-contract one.
#include "TestDb.h"
#include "ReportProcess.h"
#include "engine/PdfExport.h"
#include "engine/PreparedReport.h"
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return QStringLiteral("<%1 failed: %2>").arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

struct Word {
    QString text;
    double box[4];  // xMin yMin xMax yMax, points
};

// Every page's words with their boxes, as pdftotext finds them.
QList<QList<Word>> words(const QString& pdf)
{
    QList<QList<Word>> pages;
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>)re"));
    for (const QString& line : run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}).split(u'\n')) {
        if (line.contains(QLatin1String("<page ")))
            pages.append(QList<Word>());
        const QRegularExpressionMatch m = word.match(line);
        if (m.hasMatch() && !pages.isEmpty())
            pages.last().append({m.captured(5), {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                                                 m.captured(4).toDouble()}});
    }
    return pages;
}

// Runs the report, paints its prepared pages with Qt, and compares the two files.
void expectSameLayoutAsThePainter(const QString& db, const QString& user, const QString& password, const QString& date)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("reporte.pdf")), prepared = dir.filePath(QStringLiteral("reporte.vrp"));
    const RunResult r = runReport({"--db", db, "--user", user, "--date", date, "--prototype", "1", "--pdf", pdf, "--prepared", prepared},
                                  password);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const rpt::PreparedReport report = rpt::PreparedReport::load(prepared);
    const QString painted = dir.filePath(QStringLiteral("pintado.pdf"));
    {
        QFile out(painted);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        rpt::paintPdfWithQt(report, out);
    }

    const QList<QList<Word>> ours = words(pdf), theirs = words(painted);
    ASSERT_EQ(ours.size(), report.pageCount());
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0;
    qsizetype words = 0;
    for (qsizetype p = 0; p < ours.size(); ++p) {
        ASSERT_EQ(ours[p].size(), theirs[p].size()) << "page " << p + 1;
        for (qsizetype w = 0; w < ours[p].size(); ++w) {
            const Word& a = ours[p][w];
            const Word& b = theirs[p][w];
            ASSERT_EQ(a.text, b.text) << "page " << p + 1 << " word " << w;
            for (int i = 0; i < 4; ++i)
                worst = std::max(worst, std::abs(a.box[i] - b.box[i]));
            ++words;
        }
    }
    EXPECT_LE(worst, 0.1) << "points, over " << words << " words";
    // Lines break where the painter breaks them, and accented letters are text.
    EXPECT_EQ(run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}), run(QStringLiteral("pdftotext"), {painted, QStringLiteral("-")}));
    const QString text = run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    for (const char* s : {"Reporte Monetización Aprendices", "Total Aprendices por Área", "Número de Días Laborados", "MONETIZACIÓN"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(s))) << s;

    // name  type  encoding  emb sub uni  object ID: every font embedded, a subset, with its characters.
    const QStringList fonts = run(QStringLiteral("pdffonts"), {pdf}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_FALSE(fonts.isEmpty());
    for (const QString& f : fonts) {
        EXPECT_TRUE(f.contains(QRegularExpression(QStringLiteral(R"(^[A-Z]{6}\+\S+ .* yes yes yes\s+\d+\s+\d+$)")))) << f.toStdString();
    }
    // The logo once, however many pages show it.
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("/Subtype /Image /ColorSpace /DeviceRGB"), 1);
}

}  // namespace

TEST_ON(SqliteOnly, PdfLayout, DemoReportAsThePainterPlacesIt)
{
    const TestDb db = TestDb::demo(QStringLiteral("secreto"), TestDb::Backend::Sqlite);
    expectSameLayoutAsThePainter(db.path(), QStringLiteral("DEMO"), QStringLiteral("secreto"), QStringLiteral("2025-03-31"));
}

TEST_ON(SqliteOnly, PdfLayout, FiveThousandContractsAsThePainterPlacesThem)
{
    const TestDb db = TestDb::empty(TestDb::Backend::Sqlite);
    const QString admin = qEnvironmentVariable("VELMORA_BUILD_DIR") + QStringLiteral("/bin/velmora-admin");
    QProcess p;
    p.start(admin, {"db", "generate", db.path(), "--contracts", "5000"});
    ASSERT_TRUE(p.waitForFinished(120000) && p.exitCode() == 0) << p.readAllStandardError().toStdString();
    db.addUser(QStringLiteral("ana"), QStringLiteral("secreto"), {1});
    expectSameLayoutAsThePainter(db.path(), QStringLiteral("ana"), QStringLiteral("secreto"), QStringLiteral("2025-03-31"));
}
