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
        f.StandIn.onPrint = [this](rpt::Report& report) {
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            report.print(printer);
        };
    }
    void Empresa(int codigo)
    {
        f.Form->cmbEmpresa->setItemIndex(f.Form->cmbEmpresa->IndexOfCodigo(QString::number(codigo)));
        f.User([&] { f.Form->cmbEmpresaChange(f.Form->cmbEmpresa); });
    }
    QString Imprimir()
    {
        QFile::remove(pdf);
        f.User([&] { f.Form->BitBtnImprimir->Click(); });
        return PdfText(pdf);
    }
    // The areas the printed report lists, each with its number of apprentices.
    QStringList Areas(const QString& text) const
    {
        static const QRegularExpression area(QStringLiteral("(\\d+ - [^\\n]*?)\\s*\\nTotal Aprendices por Área: (\\d+)"));
        QStringList found;
        for (const auto& m : area.globalMatch(text)) found << m.captured(1).trimmed() + QLatin1Char('=') + m.captured(2);
        return found;
    }
};

}  // namespace

TEST(ListaVigente, CompanyChangeClosesTheListAndTheReportListsTheNewCompany)
{
    Impresion p;
    p.Empresa(2);
    p.f.Consultar(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(p.f.Errors.isEmpty()) << p.f.Errors.join(u'|').toStdString();
    EXPECT_EQ(p.f.Form->LblNroRegi->Caption(), QStringLiteral("2"));

    p.Empresa(1);
    EXPECT_FALSE(p.f.Data->QryZapel->Active());
    EXPECT_EQ(p.f.Form->LblNroRegi->Caption(), QStringLiteral("0"));
    const QString text = p.Imprimir();
    ASSERT_TRUE(p.f.Errors.isEmpty()) << p.f.Errors.join(u'|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Aprendices del Valle S.A.S."))) << text.toStdString();
    EXPECT_EQ(p.Areas(text), (QStringList{"10 - Producción=2", "20 - Ventas=1"})) << text.toStdString();
    EXPECT_EQ(p.f.Form->LblNroRegi->Caption(), QStringLiteral("4"));
}

TEST(ListaVigente, DateChangedAfterTheQueryPrintsTheNewPeriodKeepingTheCriteria)
{
    Impresion p;
    p.f.Consultar(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    EXPECT_EQ(p.Areas(p.Imprimir()), (QStringList{"10 - Producción=2", "20 - Ventas=1"}));

    p.f.Form->EdtFecIni->setText(QStringLiteral("31/01/2026"));
    p.f.User([&] { p.f.Form->EdtFecIni->DoExit(); });
    QString text = p.Imprimir();
    ASSERT_TRUE(p.f.Errors.isEmpty()) << p.f.Errors.join(u'|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Fecha Inicial 01/01/2026"))) << text.toStdString();
    EXPECT_EQ(p.Areas(text), (QStringList{"10 - Producción=1", "40 - Logística=1"})) << text.toStdString();

    // Criteria by example stay when the list is reopened for another period.
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<TQbeCriterio>& c) {
        c = {{QStringLiteral("COD_AREA"), TQbeOperador::Igual, QStringLiteral("10")}};
        return true;
    };
    p.f.User([&] { p.f.Form->DBQbe1->Click(); });
    EXPECT_EQ(p.f.Data->QryZapel->RecordCount(), 1);
    p.f.Form->EdtFecIni->setText(QStringLiteral("20/02/2026"));
    EXPECT_EQ(p.Areas(p.Imprimir()), (QStringList{"10 - Producción=2"}));

    // The list stays open when the check accepts another code but the criteria are
    // cancelled: the report reopens it for the accepted code.
    TVSDBQbe::criteriaHook = [](TVSDBQbe*, QVector<TQbeCriterio>&) { return false; };
    p.f.Form->EdtCodConc->setText(QStringLiteral("7"));
    p.f.User([&] { p.f.Form->DBQbe1->Click(); });
    ASSERT_TRUE(p.f.Data->QryZapel->Active());
    EXPECT_FALSE(p.f.Form->ListaVigente());
    EXPECT_TRUE(p.Areas(p.Imprimir()).isEmpty()) << "prototype 7 has no concepts";
    EXPECT_TRUE(p.f.Errors.isEmpty()) << p.f.Errors.join(u'|').toStdString();
}

TEST(ListaVigente, ReportBeforeAnyQueryListsTheTypedDate)
{
    Impresion p;
    p.f.Form->EdtFecIni->setText(QStringLiteral("31/01/2026"));
    p.f.Form->EdtCodConc->setText(QStringLiteral("100"));
    const QString text = p.Imprimir();
    ASSERT_TRUE(p.f.Errors.isEmpty()) << p.f.Errors.join(u'|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Fecha Inicial 01/01/2026"))) << text.toStdString();
    EXPECT_EQ(p.f.Data->QryNmTprot->FieldByName(QStringLiteral("NOM_PROT"))->AsString(), QStringLiteral("Nómina aprendices"));
    EXPECT_EQ(p.Areas(text), (QStringList{"10 - Producción=1", "40 - Logística=1"}));
    EXPECT_TRUE(p.f.Form->ListaVigente());

    // A list queried with the values of the report is used as it stands.
    const int rows = p.f.Data->QryZapel->RecordCount();
    p.f.Data->QryZapel->Last();
    p.Imprimir();
    EXPECT_EQ(p.f.Data->QryZapel->RecordCount(), rows);
}
