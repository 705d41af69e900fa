/*
 * Drives the parameter form as a user would, then checks what it shows, which queries are open and
 * which dates and prototype the globals hold. A ZapelFixture supplies a fresh database, data
 * module and form, with gSmCodProt at 0. Actions run through f.user, which collects errors in
 * f.errors, and since setText leaves no field, DoExit or Click follows it where a handler has to
 * run. Steps inside a test build on one another: open queries and accepted values carry over to
 * the next step.
 */
#include "ZapelFixture.h"
#include "common/uTcvPermisosLabels.h"
#include "platform/Application.h"
#include "platform/SysUtils.h"
#include <QTest>
#include <gtest/gtest.h>

TEST(FrmZapel, LayoutAsDesigned)
{
    ZapelFixture f;
    TFrmZapel* w = f.form;
    EXPECT_EQ(w->Caption(), QStringLiteral("GESTION ADMON. REC. HUMANOS - Nómina - Reporte Monetización Aprendices"));
    EXPECT_EQ(QSize(w->ClientWidth(), w->ClientHeight()), QSize(674, 419));
    // Rectangles are relative to each widget's parent, so moving GroupBox1 changes its own entry
    // and not that of EdtFecIni inside it.
    struct Place { const char* name; QRect rect; } places[] = {
        {"GroupBox1", {40, 16, 137, 58}}, {"EdtFecIni", {17, 26, 80, 22}}, {"VsFecIni", {98, 23, 22, 23}},
        {"GroupBox2", {200, 16, 377, 58}}, {"EdtCodConc", {8, 26, 61, 22}}, {"Edit4", {69, 26, 266, 22}},
        {"VPField2", {335, 23, 24, 24}}, {"DBGFrm", {42, 108, 574, 143}}, {"PnlOkCancel", {120, 264, 358, 48}},
        {"BitBtnImprimir", {132, 8, 89, 32}}, {"DBQbe1", {238, 8, 89, 32}},
    };
    for (const auto& p : places) {
        auto* widget = w->findChild<QWidget*>(QString::fromLatin1(p.name));
        // A missing widget has to end the test here, because the next line dereferences the
        // pointer.
        ASSERT_TRUE(widget) << p.name;
        EXPECT_EQ(widget->geometry(), p.rect) << p.name;
    }
    // Only the label's position is pinned; its size is left out of the comparison.
    EXPECT_EQ(w->findChild<QWidget*>(QStringLiteral("LblNroRegi"))->pos(), QPoint(138, 93));
    EXPECT_TRUE(w->Edit4->ReadOnly());
    EXPECT_EQ(w->VPField2->Hint(), QStringLiteral("Lupa de Ayuda Prototipos de Liquidación"));
    EXPECT_EQ(w->GroupBox1->Caption(), QStringLiteral("  Fecha Proceso  "));
    EXPECT_EQ(w->Label1->Caption(), QStringLiteral("Nro de Registros: "));
    // The row count needs an open list: this date and prototype select 4 contracts.
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    QStringList titles;
    for (int c = 0; c < w->DBGFrm->columnCount(); ++c)
        titles << w->DBGFrm->columnTitle(c);
    EXPECT_EQ(titles, (QStringList{"Identificación", "Contrato", "Tipo Contrato", "Fecha Ingreso", "Fecha Vencimiento",
                                   "Indicador Actividad", "Código Área"}));
    EXPECT_EQ(w->DBGFrm->rowCount(), 4);
}

TEST(FrmZapel, PrototypeCode)
{
    ZapelFixture f;
    TFrmZapel* w = f.form;
    // Key events pass through the field's filter, which drops the letter, so 1a2 becomes 12.
    // setText does not go that way, which is how other tests get text such as ' 1x' as far as the
    // later checks.
    QTest::keyClicks(w->EdtCodConc, QStringLiteral("1a2"));
    EXPECT_EQ(w->EdtCodConc->Text(), QStringLiteral("12"));

    w->EdtCodConc->setText(QStringLiteral("100"));
    f.user([&] { w->EdtCodConc->DoExit(); });
    EXPECT_EQ(w->Edit4->Text(), QStringLiteral("Nómina aprendices"));
    ASSERT_TRUE(f.data->QryNmTprot->Active());
    EXPECT_EQ(w->DBEdit4->Text(), QStringLiteral("Nómina aprendices"));

    // Despite its name, opens holds a row count. Together with COD_PROT still being 100 below, it
    // shows that a failed lookup clears the name on screen but leaves the dataset on the last
    // prototype found.
    const int opens = f.data->QryNmTprot->RecordCount();
    w->EdtCodConc->setText(QStringLiteral("55"));  // the company has no prototype 55
    f.user([&] { w->EdtCodConc->DoExit(); });
    EXPECT_EQ(w->Edit4->Text(), QString());
    EXPECT_TRUE(f.data->QryNmTprot->Active());
    EXPECT_EQ(f.data->QryNmTprot->RecordCount(), opens);
    EXPECT_EQ(f.data->QryNmTprot->FieldByName(QStringLiteral("COD_PROT"))->AsInteger(), 100);

    // Edit4 is already empty after the failed lookup, so it gets a marker text first; otherwise
    // the check could not tell that leaving an empty code clears it.
    w->Edit4->setText(QStringLiteral("x"));
    w->EdtCodConc->setText(QString());
    f.user([&] { w->EdtCodConc->DoExit(); });
    EXPECT_EQ(w->Edit4->Text(), QString());
    EXPECT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
}

TEST(FrmZapel, ProcessDate)
{
    ZapelFixture f;
    TFrmZapel* w = f.form;
    f.query(QStringLiteral("20/02/2026"), QStringLiteral("100"));
    ASSERT_TRUE(f.data->QryZapel->Active());

    w->VsFecIni->Fecha = TVsFecha::Desconocida;
    f.user([&] { w->VsFecIniClick(w->VsFecIni); });
    EXPECT_TRUE(f.data->QryZapel->Active()) << "Unknown changes nothing";

    // A date picked with the button gives a period from the first of its month to the date itself:
    // 29/02/2024 yields 01/02/2024 to 29/02/2024. The open list was queried for February 2026, so
    // it is closed and its count goes back to 0.
    w->VsFecIni->Fecha = QStringLiteral("29/02/2024");
    f.user([&] { w->VsFecIniClick(w->VsFecIni); });
    EXPECT_FALSE(f.data->QryZapel->Active());
    EXPECT_EQ(w->LblNroRegi->Caption(), QStringLiteral("0"));
    EXPECT_EQ(gFechaInicial, EncodeDate(2024, 2, 1));
    EXPECT_EQ(gFechaFinal, EncodeDate(2024, 2, 29));

    // Blanks count as no date when the field is left and raise no error, whereas the
    // query-by-example check refuses the same text.
    w->EdtFecIni->setText(QStringLiteral("   "));
    f.user([&] { w->EdtFecIni->DoExit(); });
    EXPECT_TRUE(f.errors.isEmpty());
    // February has no day 31, so leaving the field reports one error and the globals keep the
    // period set by the last valid date.
    w->EdtFecIni->setText(QStringLiteral("31/02/2024"));
    f.user([&] { w->EdtFecIni->DoExit(); });
    EXPECT_EQ(f.errors, QStringList{QStringLiteral("Fecha de Inicio no Válida.")});
    EXPECT_EQ(gFechaInicial, EncodeDate(2024, 2, 1));
    EXPECT_EQ(gFechaFinal, EncodeDate(2024, 2, 29));
    // Leaving the field stores the typed date as the start, 15/03/2024, unlike the button above,
    // which goes back to the first of the month. The query-by-example check does that step too, so
    // the start can change between leaving the field and querying.
    w->EdtFecIni->setText(QStringLiteral("15/03/2024"));
    f.user([&] { w->EdtFecIni->DoExit(); });
    EXPECT_EQ(w->VsFecIni->Fecha, QStringLiteral("15/03/2024"));
    EXPECT_EQ(gFechaInicial, EncodeDate(2024, 3, 15)) << "the date itself, not its month's first day";
}

TEST(FrmZapel, QueryByExampleChecksInOrder)
{
    // The rows follow the order of the checks: date present, date valid, prototype present, code
    // an integer, code within 16 bits. Each failing row passes the checks before its own, so it
    // can only show its own message. The value 70000 is a valid integer but exceeds 32767, and '
    // 1x' is quoted with its leading blank, so the code is not trimmed for the message.
    struct Case { const char* fecha; const char* codigo; const char* error; int16_t prototipo; } cases[] = {
        {"", "100", "Por favor asigne la fecha de proceso...", 0},
        {"   ", "100", "Formato o fecha no valida...", 0},
        {"20/02/2026", "", "Asigne el prototipo", 0},
        {"20/02/2026", " 1x", "Concepto no valido ' 1x' no es un valor entero válido", 0},
        {"20/02/2026", "70000", "Concepto no valido '70000' está fuera del rango de códigos (-32768 a 32767)", 0},
        {"20/02/2026", "100", nullptr, 100},
    };
    for (const auto& c : cases) {
        ZapelFixture f;
        f.form->EdtFecIni->setText(QString::fromUtf8(c.fecha));
        f.form->EdtCodConc->setText(QString::fromUtf8(c.codigo));
        // The fixture resets gSmCodProt but not the dates, so without this line a value left by
        // the previous case could satisfy the date check below.
        gFechaFinal = 0;
        f.user([&] { f.form->DBQbe1->Click(); });
        EXPECT_EQ(f.errors, c.error ? QStringList{QString::fromUtf8(c.error)} : QStringList()) << c.fecha << "|" << c.codigo;
        EXPECT_EQ(gSmCodProt, c.prototipo);
        EXPECT_EQ(f.data->QryZapel->Active(), c.error == nullptr) << "a failed check runs no query";
        // Rows with a valid date but a refused code are included here: the period is stored before
        // the prototype is checked, so it changes even when no query runs.
        if (QString::fromUtf8(c.fecha) == QStringLiteral("20/02/2026")) {
            EXPECT_EQ(gFechaFinal, EncodeDate(2026, 2, 20));
            EXPECT_EQ(gFechaInicial, EncodeDate(2026, 2, 1));
        }
    }
}

TEST(FrmZapel, ReportCommand)
{
    ZapelFixture f;
    TFrmZapel* w = f.form;
    int previews = 0, prints = 0;
    f.standIn.onShow = [&](rpt::Report&) { ++previews; };
    f.standIn.onPrint = [&](rpt::Report&) { ++prints; };

    // The date is converted before anything else, so an empty one stops the report while the
    // company queries are still closed. takeFirst then empties the error list for the next step.
    f.user([&] { w->BitBtnPrelimin->Click(); });
    ASSERT_EQ(f.errors.size(), 1);
    EXPECT_EQ(f.errors.takeFirst(), QStringLiteral("'' no es una fecha válida"));
    EXPECT_FALSE(f.data->QryNmEparc->Active());

    // With a valid date the command gets further: it opens QryNmEparc and QryNmParam, then stops
    // at the missing prototype before any preview.
    w->EdtFecIni->setText(QStringLiteral("20/02/2026"));
    f.user([&] { w->BitBtnPrelimin->Click(); });
    EXPECT_EQ(f.errors.takeFirst(), QStringLiteral("Debe Seleccionar Código de Prototipo."));
    EXPECT_TRUE(f.data->QryNmEparc->Active());
    EXPECT_TRUE(f.data->QryNmParam->Active());
    EXPECT_EQ(previews, 0);

    // Before any accepted query-by-example check, the code on screen is accepted by the
    // report itself, which lists the contracts of the date and code on screen.
    w->EdtCodConc->setText(QStringLiteral("100"));
    f.user([&] { w->BitBtnPrelimin->Click(); });
    EXPECT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    EXPECT_EQ(f.data->QryNmTprot->Params.Items(1).AsInteger(), 100);
    EXPECT_EQ(gSmCodProt, 100);
    EXPECT_EQ(f.data->QryZapel->RecordCount(), 4);
    EXPECT_EQ(previews, 1);

    // After a check, the code on screen still is the one reported: it goes through the
    // check's conversion, and the list is reopened for it (prototype 7 has no concepts).
    f.user([&] { w->DBQbe1->Click(); });
    EXPECT_EQ(f.data->QryZapel->RecordCount(), 4);
    w->EdtCodConc->setText(QStringLiteral("7"));
    f.user([&] { w->BitBtnPrelimin->Click(); });
    // BitBtnImprimir and Imprimir1 print once each, so prints ends at 2, while the single preview
    // click takes previews from 1 to 2. A list with 0 contracts is still previewed and printed.
    f.user([&] { w->BitBtnImprimir->Click(); });
    f.user([&] { w->Imprimir1->Click(); });
    EXPECT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    EXPECT_EQ(f.data->QryNmTprot->Params.Items(1).AsInteger(), 7);
    EXPECT_EQ(gSmCodProt, 7);
    EXPECT_TRUE(f.data->QryZapel->Active());
    EXPECT_EQ(f.data->QryZapel->RecordCount(), 0);
    EXPECT_EQ(previews, 2);
    EXPECT_EQ(prints, 2);

    // A code on screen that the check refuses stops the report with the check's message.
    for (const char* code : {"70000", "1 0"}) {
        // One code is out of range and the other has a blank between its digits. Both are refused
        // before gSmCodProt is assigned, so it keeps 7, the last accepted code, and previews stays
        // at 2.
        w->EdtCodConc->setText(QString::fromLatin1(code));
        f.user([&] { w->BitBtnPrelimin->Click(); });
        ASSERT_EQ(f.errors.size(), 1) << code;
        EXPECT_TRUE(f.errors.takeFirst().startsWith(QStringLiteral("Concepto no valido '"))) << code;
        EXPECT_EQ(gSmCodProt, 7) << code;
    }
    EXPECT_EQ(previews, 2);
}

TEST(FrmZapel, CompanyChangeBindsTheLabelHelp)
{
    ZapelFixture f(QStringLiteral("INSERT INTO GN_AYUDA VALUES ('VNmTprot', 'ayuda/nomina/prototipos.html');"));
    TFrmZapel* w = f.form;
    const int before = w->findChildren<TcvPermisosLabels*>().size();
    // Selecting the item does not run the change handler, so the test calls it; the count of
    // exactly one new label object below depends on that.
    w->cmbEmpresa->setItemIndex(w->cmbEmpresa->indexOfCodigo(QStringLiteral("2")));
    f.user([&] { w->cmbEmpresaChange(w->cmbEmpresa); });
    ASSERT_TRUE(f.errors.isEmpty()) << f.errors.join(u'|').toStdString();
    EXPECT_EQ(Application->Tag, 2) << "the base handling ran first";
    EXPECT_EQ(w->findChildren<TcvPermisosLabels*>().size(), before + 1);
    EXPECT_EQ(w->VInfoAyuda1->LlaveOrigen(w->Label5), QStringLiteral("cod_prot"));
    EXPECT_EQ(w->VInfoAyuda1->LlaveDestino(w->Label5), QStringLiteral("COD_PROT"));
    EXPECT_TRUE(w->VInfoAyuda1->Ayuda(w->Label5).contains(QStringLiteral("prototipos.html")));
    // The company is the same as before, yet the handler runs in full and adds another label
    // object: it does not skip an unchanged selection.
    f.user([&] { w->cmbEmpresaChange(w->cmbEmpresa); });
    EXPECT_EQ(w->findChildren<TcvPermisosLabels*>().size(), before + 2);
}
