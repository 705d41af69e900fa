// The report covers the contracts of the company, period and prototype it prints: the
// contract list is reopened when it was queried for other values, or never queried.
#include "PdfText.h"
#include "ZapelFixture.h"
#include "platform/Application.h"
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Company 2 with contracts of its own; in company 1 a contract with January accumulations
// only, in an area of its own. The report shows each area of the list with its number of
// apprentices.
const char* const kDosEmpresas = R"SQL(
INSERT INTO SO_AREAS VALUES (2, 10, 'Planta Norte');
INSERT INTO NM_CONCE VALUES (2, 100, 'Apoyo de sostenimiento', 'I', 'S');
INSERT INTO NM_TPROT VALUES (2, 100, 'Nómina aprendices norte');
INSERT INTO NM_PROTO VALUES (2, 100, 100);
INSERT INTO NM_EPARC (COD_EMPR, CUO_MIOB) VALUES (2, 2);
INSERT INTO NM_PARAM (COD_EMPR, SAL_MINL) VALUES (2, 1423500);
INSERT INTO NM_CONTR VALUES (2, 2001, 'N1', 'Zoila', 'S', 'A', '2025-06-01', '2027-05-31', 10, 5);
INSERT INTO NM_CONTR VALUES (2, 2002, 'N1', 'Yuri', 'S', 'A', '2025-06-01', '2027-05-31', 10, 6);
INSERT INTO NM_ACUMU VALUES (2, 2001, 'N1', 100, '2026-02-01', '2026-02-15', 120, 15, 711750);
INSERT INTO NM_ACUMU VALUES (2, 2002, 'N1', 100, '2026-02-01', '2026-02-15', 120, 15, 711750);
INSERT INTO SO_AREAS VALUES (1, 40, 'Logística');
INSERT INTO NM_CONTR VALUES (1, 1006, 'C1', 'Fabio', 'S', 'A', '2025-10-01', '2027-09-30', 40, 5);
INSERT INTO NM_ACUMU VALUES (1, 1006, 'C1', 100, '2026-01-01', '2026-01-31', 240, 30, 1423500);
)SQL";

struct Impresion {
    ZapelFixture f{QString::fromUtf8(kDosEmpresas)};
    QTemporaryDir dir;
    QString pdf = dir.path() + QStringLiteral("/impreso.pdf");

    Impresion()
    {
        // What the print would put on paper, on a PDF printer.
        f.standIn.onPrint = [this](rpt::Report& report) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            report.print(printer);
        };
    }
    void chooseCompany(int codigo)
    {
        f.form->cmbEmpresa->setItemIndex(f.form->cmbEmpresa->indexOfCodigo(QString::number(codigo)));
        f.user([&] { f.form->cmbEmpresaChange(f.form->cmbEmpresa); });
    }
    QString printToPdf()
    {
        QFile::remove(pdf);
        f.user([&] { f.form->BitBtnImprimir->Click(); });
        return pdfText(pdf);
    }
    // The areas the printed report lists, each with its number of apprentices.
    QStringList areas(const QString& text) const
    {
        static const QRegularExpression area(QStringLiteral("(\\d+ - [^\\n]*?)\\s*\\nTotal Aprendices por Área: (\\d+)"));
        QStringList found;
        for (const auto& m : area.globalMatch(text)) found << m.captured(1).trimmed() + QLatin1Char('=') + m.captured(2);
        return found;
    }
};

}  // namespace

TEST(listIsCurrent, CompanyChangeClosesTheListAndTheReportListsTheNewCompany)
{
    Impresion p;
    p.chooseCompany(2);
    p.f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(p.f.errors.isEmpty()) << p.f.errors.join(u'|').toStdString();
    EXPECT_EQ(p.f.form->LblNroRegi->Caption(), QStringLiteral("2"));

    p.chooseCompany(1);
    EXPECT_FALSE(p.f.data->QryZapel->Active());
    EXPECT_EQ(p.f.form->LblNroRegi->Caption(), QStringLiteral("0"));
    const QString text = p.printToPdf();
    ASSERT_TRUE(p.f.errors.isEmpty()) << p.f.errors.join(u'|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Aprendices del Valle S.A.S."))) << text.toStdString();
    EXPECT_EQ(p.areas(text), (QStringList{"10 - Producción=2", "20 - Ventas=1"})) << text.toStdString();
    EXPECT_EQ(p.f.form->LblNroRegi->Caption(), QStringLiteral("4"));
}

TEST(listIsCurrent, DateChangedAfterTheQueryPrintsTheNewPeriodKeepingTheCriteria)
{
    Impresion p;
    p.f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    EXPECT_EQ(p.areas(p.printToPdf()), (QStringList{"10 - Producción=2", "20 - Ventas=1"}));

    p.f.form->EdtFecIni->setText(QStringLiteral("31/01/2026"));
    p.f.user([&] { p.f.form->EdtFecIni->DoExit(); });
    QString text = p.printToPdf();
    ASSERT_TRUE(p.f.errors.isEmpty()) << p.f.errors.join(u'|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Fecha Inicial 01/01/2026"))) << text.toStdString();
    EXPECT_EQ(p.areas(text), (QStringList{"10 - Producción=1", "40 - Logística=1"})) << text.toStdString();

    // Criteria by example stay when the list is reopened for another period.
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<QbeCriterion>& c) {
        c = {{QStringLiteral("COD_AREA"), QbeOperator::Equal, QStringLiteral("10")}};
        return true;
    };
    p.f.user([&] { p.f.form->DBQbe1->Click(); });
    EXPECT_EQ(p.f.data->QryZapel->RecordCount(), 1);
    p.f.form->EdtFecIni->setText(QStringLiteral("20/02/2026"));
    EXPECT_EQ(p.areas(p.printToPdf()), (QStringList{"10 - Producción=2"}));

    // The list stays open when the check accepts another code but the criteria are
    // cancelled: the report reopens it for the accepted code.
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<QbeCriterion>&) { return false; };
    p.f.form->EdtCodConc->setText(QStringLiteral("7"));
    p.f.user([&] { p.f.form->DBQbe1->Click(); });
    ASSERT_TRUE(p.f.data->QryZapel->Active());
    EXPECT_FALSE(p.f.form->listIsCurrent());
    EXPECT_TRUE(p.areas(p.printToPdf()).isEmpty()) << "prototype 7 has no concepts";
    EXPECT_TRUE(p.f.errors.isEmpty()) << p.f.errors.join(u'|').toStdString();
}

TEST(listIsCurrent, ReportBeforeAnyQueryListsTheTypedDate)
{
    Impresion p;
    p.f.form->EdtFecIni->setText(QStringLiteral("31/01/2026"));
    p.f.form->EdtCodConc->setText(QStringLiteral("100"));
    const QString text = p.printToPdf();
    ASSERT_TRUE(p.f.errors.isEmpty()) << p.f.errors.join(u'|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Fecha Inicial 01/01/2026"))) << text.toStdString();
    EXPECT_EQ(p.f.data->QryNmTprot->FieldByName(QStringLiteral("NOM_PROT"))->AsString(), QStringLiteral("Nómina aprendices"));
    EXPECT_EQ(p.areas(text), (QStringList{"10 - Producción=1", "40 - Logística=1"}));
    EXPECT_TRUE(p.f.form->listIsCurrent());

    // A list queried with the values of the report is used as it stands.
    const int rows = p.f.data->QryZapel->RecordCount();
    p.f.data->QryZapel->Last();
    p.printToPdf();
    EXPECT_EQ(p.f.data->QryZapel->RecordCount(), rows);
}
