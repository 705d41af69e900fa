/*
 * Prints the demo company's March 2025 report, exports it to PDF and JPEG, and checks the text
 * that can be read back from the PDF. The export works on the report already prepared by the
 * preview click, so query and preview must succeed first. Page counts are compared with that
 * prepared report instead of fixed numbers.
 */
#include "PdfText.h"
#include "TestDb.h"
#include "ZapelFixture.h"
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The demo company's March report, exported as a user's preview would offer it.
TEST(DemoReport, PdfAndJpegPages)
{
    ZapelFixture f(TestDb::demo(QStringLiteral("demo")), QStringLiteral("demo"), QStringLiteral("demo"));
    f.query(QStringLiteral("31/03/2025"), QStringLiteral("1"));
    f.user([&] { f.form->BitBtnPrelimin->Click(); });
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    EXPECT_GT(f.data->QryZapel->RecordCount(), 3);

    // Removed with its contents when the test ends; setting VELMORA_TEST_OUTPUT keeps the files in
    // a directory of choice, created below if it does not exist.
    QTemporaryDir dir;
    const QString out = qEnvironmentVariable("VELMORA_TEST_OUTPUT", dir.path());
    QDir().mkpath(out);
    rpt::Report* report = f.data->frxZapel;
    report->exportTo(*f.data->frxPDFExport1, out + QStringLiteral("/zapel.pdf"));
    // The export returns the files it wrote, and JPEG needs one for each page.
    const QStringList jpegs = report->exportTo(*f.data->frxJPEGExport1, out + QStringLiteral("/zapel.jpg"));
    EXPECT_EQ(jpegs.size(), report->preparedReport().pageCount());

    const QString text = pdfText(out + QStringLiteral("/zapel.pdf"));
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
    // Only the shape of the date is checked, as its value is not fixed by the test's data.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Fecha: \\d\\d/\\d\\d/\\d{4}"))));
    // This line has to appear as many times as there are pages.
    EXPECT_EQ(text.count(QStringLiteral("Velmora by Mirelle")), report->preparedReport().pageCount());
}
