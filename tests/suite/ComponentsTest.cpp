/*
 * Drives the suite's form controls as a user would and checks what they report: the code combo,
 * the data grid, the date button, the help labels and the lookup button. Each test builds its
 * controls under a local TForm; where events matter, their handlers write into a local string list
 * whose content and order are then compared. The date button is steered through a static hook, so
 * the fixture clears that shared state after each test, ahead of the base teardown.
 */
#include "ControlsFixture.h"
#include "suite/Components.h"
#include <QApplication>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QTimer>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

struct ControlsTest : ControlsFixture {
    void TearDown() override
    {
        // The hook is static and outlives the test, while the lambdas put there may hold
        // references to the test's locals; left in place, a later click would write into dead
        // variables.
        TVsFecha::pickDateHook = nullptr;
        ControlsFixture::TearDown();
    }
};

TEST_F(ControlsTest, ComboRaisesItsEventsOnlyForTheUsersChoice)
{
    // The form comes first so that the controls on the stack are destroyed before it; a QObject
    // parent that dies first would delete children it did not allocate.
    TForm form;
    TVsCmbCodigo combo(&form, "CmbCampos");
    QStringList events;
    combo.OnClick = [&](QObject*) { events << "click"; };
    combo.OnChange = [&](QObject*) { events << "change"; };
    combo.Items = QStringList{"Código", "Nombre"};
    combo.Codigos = QStringList{"COD_PROT", "NOM_PROT"};
    // An index set from code selects the item silently; only selectItem, which plays the user's
    // choice, may raise events.
    combo.setItemIndex(0);
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(combo.Codigo(), "COD_PROT");
    combo.selectItem(1);
    // Choosing the item that is already selected is still a click but not a change, hence three
    // events and not four.
    combo.selectItem(1);
    EXPECT_EQ(events, (QStringList{"click", "change", "click"}));
    EXPECT_EQ(combo.Codigo(), "NOM_PROT");
    // Emptying the list must also drop the selection: index 1 goes back to -1 and the code becomes
    // empty instead of keeping NOM_PROT.
    combo.Items.Clear();
    EXPECT_EQ(combo.ItemIndex(), -1);
    EXPECT_EQ(combo.Codigo(), QString());
}

TEST_F(ControlsTest, GridShowsDisplayLabelsAndFollowsTheCursor)
{
    TForm form;
    TMemDataSet ds(&form);
    ds.setObjectName("QryZapel");
    auto* cod = new TField(&ds, "COD_EMPL", TFieldType::ftFloat);
    cod->DisplayLabel = QString::fromUtf8("Identificación");
    auto* nro = new TField(&ds, "NRO_CONT", TFieldType::ftString, 12);
    nro->DisplayLabel = "Contrato";
    auto* area = new TField(&ds, "DtfNmbArea", TFieldType::ftString, 250, TFieldKind::fkCalculated);
    // The packet below has no DtfNmbArea column, so its text can only come from this handler. It
    // reads the contract of the row being calculated: the second row holds C-2 and gives "Area
    // C-2".
    ds.OnCalcFields = [&](TDataSet*) { area->setValue(Variant("Area " + nro->AsString())); };
    ds.packet = {{{"COD_EMPL", TFieldType::ftFloat, 0}, {"NRO_CONT", TFieldType::ftString, 12}},
                 {{Variant(1015.0), Variant("C-1")}, {Variant(2020.0), Variant("C-2")}}};
    TDataSource source(&form);
    source.setDataSet(&ds);
    TVelmoraDBgrid grid(&form, "DBGFrm");
    grid.setDataSource(&source);
    EXPECT_EQ(grid.columnCount(), 0);  // closed

    ds.Open();
    ASSERT_EQ(grid.columnCount(), 3);
    EXPECT_EQ(grid.columnTitle(0), QString::fromUtf8("Identificación"));
    EXPECT_EQ(grid.columnTitle(1), "Contrato");
    EXPECT_EQ(grid.columnTitle(2), "DtfNmbArea");
    EXPECT_EQ(grid.rowCount(), 2);
    EXPECT_EQ(grid.cellText(1, 2), "Area C-2");

    // An explicit list replaces the columns taken from the fields and sets their order, so column
    // 1 is now COD_EMPL and the float 1015.0 shows as "1015".
    grid.setColumns({"NRO_CONT", "COD_EMPL"});
    EXPECT_EQ(grid.columnTitle(0), "Contrato");
    EXPECT_EQ(grid.cellText(0, 1), "1015");

    // The link is checked in both directions: Next moves the grid from row 0 to row 1, then
    // choosing row 0 in the grid brings the dataset back to RecNo 1, which counts from one.
    ds.Next();
    EXPECT_EQ(grid.currentIndex().row(), 1);
    grid.setCurrentIndex(grid.model()->index(0, 0));
    EXPECT_EQ(ds.RecNo(), 1);

    ds.Close();
    ds.packet.Rows.removeLast();
    ds.Open();
    EXPECT_EQ(grid.rowCount(), 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ControlsTest, DateButtonReportsTheChosenDateOrUnknown)
{
    FormatSettings.ShortDateFormat = "dd/MM/yyyy";
    TForm form;
    TVsFecha button(&form, "VsFecIni");
    QStringList seen;
    button.OnClick = [&](QObject*) { seen << button.Fecha; };
    QDate start;
    button.Fecha = "15/03/2019";
    // The date argument goes both ways: it arrives holding the button's current date and leaves
    // holding the choice. Returning false means that nothing was chosen, which the button reports
    // as "Unknown".
    TVsFecha::pickDateHook = [&](TVsFecha*, QDate& d) {
        start = d;
        d = QDate(2020, 2, 29);
        return true;
    };
    button.Click();
    TVsFecha::pickDateHook = [](TVsFecha*, QDate&) { return false; };
    button.Click();
    EXPECT_EQ(start, QDate(2019, 3, 15));  // the calendar opens on the button's date
    EXPECT_EQ(seen, (QStringList{"29/02/2020", "Unknown"}));

    // The calendar itself: a click on a day chooses it, closing it chooses none.
    TVsFecha::pickDateHook = nullptr;
    for (bool pick : {true, false}) {
        // The timer is queued before Click because the popup is up only while Click runs; the
        // lambda fires from the event loop inside that call.
        QTimer::singleShot(0, [pick] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) return ADD_FAILURE() << "no calendar";
            auto* calendar = popup->findChild<QCalendarWidget*>();
            EXPECT_EQ(calendar->selectedDate(), QDate(2020, 2, 29));
            if (!pick) return void(popup->close());
            calendar->setSelectedDate(QDate(2021, 1, 5));
            // Changing the selected date does not emit clicked, so the signal is sent by hand to
            // stand for the mouse click.
            Q_EMIT calendar->clicked(QDate(2021, 1, 5));
        });
        // The first pass leaves the button on 05/01/2021, so the date is set again for the
        // calendar to open on 29 February both times.
        button.Fecha = "29/02/2020";
        button.Click();
    }
    // The first two entries come from the hooked clicks above and are skipped.
    EXPECT_EQ(seen.mid(2), (QStringList{"05/01/2021", "Unknown"}));
}

TEST_F(ControlsTest, HelpLabelShowsItsTextWhenPressed)
{
    TForm form;
    TLabel label5(&form, "Label5");
    TLabel label6(&form, "Label6");
    label5.setCaption(QString::fromUtf8("Código"));
    TVInfoAyuda ayuda(&form, "VInfoAyuda1");
    QStringList shown;
    ayuda.onShowHelp = [&](TVInfoAyuda*, TLabel* l, const QString& t) { shown << l->objectName() + ": " + t; };
    ayuda.AsignarEventosMouseDown({&label5, &label6}, Variant::array(QVector<Variant>{Variant("ayuda/VNmTprot.html")}));
    // Both labels react to the mouse, but only label5 gets key information, so pressing label6
    // shows nothing and its help text stays empty.
    ayuda.CrearLlavesInformacion("cod_prot", "COD_PROT", &label5);

    for (TLabel* l : {&label5, &label6}) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(l, &press);
    }
    EXPECT_EQ(shown, QStringList{"Label5: Ayuda: ayuda/VNmTprot.html\nCampo: COD_PROT (cod_prot)"});
    EXPECT_EQ(ayuda.Ayuda(&label6), QString());
}

TEST_F(ControlsTest, LookupButtonFindsTheConnectionOfItsForm)
{
    TForm form;
    auto* conn = new SDCOMConnection(&form, "DCOMCnction");
    // The field sits inside a group box while the connection belongs to the form, so the search
    // has to go past the direct parent.
    TGroupBox box(&form, "GroupBox2");
    TVPField field(&box, "VPField2");
    EXPECT_EQ(field.Conexion(), conn);
    SDCOMConnection other(nullptr, "Otra");
    // A connection assigned explicitly wins over the one found through the form.
    field.RemoteServer = &other;
    EXPECT_EQ(field.Conexion(), &other);
}

}  // namespace
