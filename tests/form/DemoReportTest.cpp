/*
 * Runs the form as a user would, with a date and a concept code typed, the query run and the
 * preview button clicked, then exports the prepared report to PDF and JPEG and checks the text and
 * the page counts. Settings, hooks, the form and the data module are global, so they are set
 * before the form is used and put back at the end.
 */
#include "PdfText.h"
#include "TestDb.h"
#include "ZapelFixture.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"
#include "suite/Upararep.h"
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The demo company's March report, exported as a user's preview would offer it.
TEST(DemoReport, PdfAndJpegPages)
{
    TestDb demo = TestDb::Demo(QStringLiteral("demo"));
    // Set before the date is typed, since it is written day first, as in Colombia.
    FormatSettings = TFormatSettings::fromLocale(QLocale(QStringLiteral("es_CO")));
    QStringList errors;
    Application->OnException = [&](const QString& m) { errors << m; };
    gStParSrv = demo.Path();
    gStParUsu = QStringLiteral("demo");
    gStParPas = QStringLiteral("demo");
    gStParEmp = QStringLiteral("1");
    gStServerName = QStringLiteral("VZapel.VZapelDmr");
    rpt::Report::setPreviewHook([](rpt::Report&) {});
    // Accepts the query's criteria at once, so nothing waits for a user's answer.
    TVSDBQbe::CriteriosHook = [](TVSDBQbe*, QVector<TQbeCriterio>&) { return true; };
    DtmZapel = new TDtmZapel(nullptr);
    FrmZapel = TForm::Create<TFrmZapel>(nullptr);
    FrmZapel->EdtFecIni->setText(QStringLiteral("31/03/2025"));
    FrmZapel->EdtCodConc->setText(QStringLiteral("1"));
    Guard([] { FrmZapel->EdtCodConc->DoExit(); });
    Guard([] { FrmZapel->DBQbe1->Click(); });
    Guard([] { FrmZapel->BitBtnPrelimin->Click(); });
    // Errors in the three steps above land in this list, so an empty one means that all of them
    // went through.
    ASSERT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    EXPECT_GT(DtmZapel->QryZapel->RecordCount(), 3);

    QTemporaryDir dir;
    // A folder named in the environment keeps the files for a look; otherwise they go with the
    // temporary folder.
    const QString out = qEnvironmentVariable("VELMORA_TEST_OUTPUT", dir.path());
    QDir().mkpath(out);
    rpt::Report* report = DtmZapel->frxZapel;
    report->exportTo(*DtmZapel->frxPDFExport1, out + QStringLiteral("/zapel.pdf"));
    const QStringList jpegs = report->exportTo(*DtmZapel->frxJPEGExport1, out + QStringLiteral("/zapel.jpg"));
    // The JPEG export returns one file for each page.
    EXPECT_EQ(jpegs.size(), report->preparedReport().pageCount());

    const QString text = PdfText(out + QStringLiteral("/zapel.pdf"));
    for (const char* t : {"NOMINA - Reporte Monetización Aprendices", "Reporte Monetización Aprendices.", "NIT:",
                          "Página: 1", "Fecha: ", "Hora: ", "Fecha Inicial 01/03/2025",
                          "Total Aprendices por Área:", "Número de Días Laborados:", "Valor Días Laborados:",
                          "MONETIZACIÓN", "Cupo Asignado", "Cantidad Dias a Monetizar", "Base SMMLV",
                          "Total a Monetizar Sin Personal SENA", "VALORES CALCULADOS", "Cantidad de días mes personal SENA",
                          "Cantidad de días mes personal universitario", "Total días personal universitario",
                          "Días de arrastre personal SENA", "Días de arrastre personal universitario",
                          "Subtotal días personal SENA", "Subtotal días personal universitario", "Total acumulado en días",
                          "Total días a monetizar", "Valor total a monetizar", "Velmora: VZapel", "Usuario: DEMO",
                          "Velmora by Mirelle", "Corvane"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t;
    EXPECT_EQ(text.count(QStringLiteral("Fecha Inicial")), 1) << "the period line prints once";
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Fecha: \\d\\d/\\d\\d/\\d{4}"))));
    // The footer text must be there once per page, unlike the period line above.
    EXPECT_EQ(text.count(QStringLiteral("Velmora by Mirelle")), report->preparedReport().pageCount());

    // The form goes before the data module it was created after.
    delete FrmZapel.data();
    delete DtmZapel.data();
    TVSDBQbe::CriteriosHook = nullptr;
    rpt::Report::setPreviewHook(nullptr);
    // The handler refers to the local list errors, so it must not outlive this test.
    Application->OnException = nullptr;
    ResetFormatSettings();
}
