/*
 * Lets the user pick a row of a statement's result in a modal list and returns columns of that row
 * as text. CapturaCampo takes a run's settings from a button and passes them to EjecutarCaptura,
 * which loads them into the shared dialog, opens its dataset without rows and shows it. Showing
 * runs the real query; typing a search then moves the current row. Accept and double click collect
 * values in FValores, which EjecutarCaptura copies to the caller. The dialog and the globals below
 * hold the run's state, so runs must not overlap.
 */
#include "lookup/DLLUFORM.h"
#include <QWindow>
#include "platform/Application.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScopeGuard>

QPointer<TCaptura> Captura;
bool gBoAceptado = false;
QStringList gLstTitulos;
QString gStBusqueda;

namespace {

const QString kDefaultDateFormat = QStringLiteral("dd/MM/yyyy");
const QColor kNavy(0, 0, 128);

// A magnifier, once in colour and once greyed for the disabled state.
QPixmap magnifierGlyph()
{
    // Two 16 by 16 images side by side, which is why the button takes this glyph with a count of
    // 2: the second circle starts at x = 1 * 16 + 2 = 18.
    QPixmap glyph(32, 16);
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colors[2] = {kNavy, QColor(Qt::gray)};
    for (int i = 0; i < 2; ++i) {
        p.setPen(QPen(colors[i], 2));
        p.drawEllipse(QRectF(i * 16 + 2, 2, 8, 8));
        p.drawLine(QPointF(i * 16 + 9, 9), QPointF(i * 16 + 14, 14));
    }
    return glyph;
}

QPixmap velmoraLogo()
{
    QPixmap logo(138, 48);
    logo.fill(kNavy);
    QPainter p(&logo);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(logo.rect(), Qt::AlignCenter, QStringLiteral("Velmora"));
    return logo;
}

QFont arialNine(bool boldItalic)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(9);
    f.setBold(boldItalic);
    f.setItalic(boldItalic);
    return f;
}

void makeNavy(QWidget* w)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, kNavy);
    w->setPalette(p);
}

bool isInteger(VarType t)
{
    switch (t) {
    case VarType::SmallInt: case VarType::Integer: case VarType::ShortInt: case VarType::Byte:
    case VarType::Word: case VarType::LongWord: case VarType::Int64: case VarType::UInt64:
        return true;
    default:
        return false;
    }
}

enum class Clase { Texto, Entero, Real, Fecha, Logico };

// The kind of value a search text must become: that of the column's value in the current
// row, or of the column itself when that value is null (an empty list, a null cell).
Clase kindOf(const TField* field)
{
    const Variant v = field->Value();
    if (!v.isEmptyOrNull()) {
        // Integers are tested before the wider numeric test; otherwise a whole-number column would
        // be treated as Real and accept a text with decimals.
        if (isInteger(v.type())) return Clase::Entero;
        if (v.isNumeric()) return Clase::Real;
        if (v.type() == VarType::Date) return Clase::Fecha;
        if (v.type() == VarType::Boolean) return Clase::Logico;
        return Clase::Texto;
    }
    if (isIntegerType(field->DataType)) return Clase::Entero;
    if (isNumericType(field->DataType)) return Clase::Real;
    if (isDateType(field->DataType)) return Clase::Fecha;
    if (field->DataType == TFieldType::ftBoolean) return Clase::Logico;
    return Clase::Texto;
}

// Returns false when the text does not fit the kind. In that case out keeps what it held, because
// it is assigned after the conversion has succeeded.
bool convert(const QString& text, Clase clase, Variant& out)
{
    switch (clase) {
    case Clase::Texto:
        out = Variant(text);
        return true;
    case Clase::Entero:
        try {
            const qint64 n = StrToInt64(text);
            // The 32-bit kind is used where the number fits: 2147483647 is stored as an int,
            // 2147483648 as a 64-bit value.
            out = n >= INT32_MIN && n <= INT32_MAX ? Variant(static_cast<int>(n)) : Variant(n);
            return true;
        } catch (const EConvertError&) {
            return false;
        }
    case Clase::Real: {
        double d = 0;
        if (!TryStrToFloat(text, d)) return false;
        out = Variant(d);
        return true;
    }
    case Clase::Fecha: {
        TDateTime d = 0;
        if (!TryStrToDate(text, d)) return false;
        out = Variant::fromDate(d);
        return true;
    }
    case Clase::Logico:
        try {
            out = Variant(Variant(text).toBool());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    return false;
}

}  // namespace

TCaptura::TCaptura(QObject* owner) : TForm(nullptr, QStringLiteral("Captura"))
{
    // An application object takes the form as its component; another owner deletes it through its
    // destroyed signal. The form is the context of that connection, so the connection ends if the
    // form goes first. With a null owner the creator must delete it.
    if (auto* app = qobject_cast<TApplication*>(owner))
        app->InsertComponent(this);
    else if (owner)
        connect(owner, &QObject::destroyed, this, [this] { delete this; });

    // Each run sets its own caption.
    setCaption(QStringLiteral("Captura"));
    setBorderStyle(bsDialog);
    setFixedSize(721, 409);
    Position = poScreenCenter;
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    Label3 = new TLabel(this, QStringLiteral("Label3"));
    Label3->move(13, 7);
    Label3->setCaption(QStringLiteral("Campo"));
    CmbCampos = new TVsCmbCodigo(this, QStringLiteral("CmbCampos"));
    CmbCampos->SetBounds(13, 23, 190, 21);
    CmbCampos->setStyle(csDropDownList);
    CmbCampos->setDropDownCount(15);
    CmbCampos->setTabOrder(2);
    Label4 = new TLabel(this, QStringLiteral("Label4"));
    Label4->move(203, 7);
    Label4->setCaption(QStringLiteral("Busqueda Incremental"));
    edtBusqueda = new TEdit(this, QStringLiteral("edtBusqueda"));
    edtBusqueda->SetBounds(203, 23, 356, 21);
    edtBusqueda->setTabOrder(3);
    Label5 = new TLabel(this, QStringLiteral("Label5"));
    Label5->move(560, 7);
    Label5->setCaption(QStringLiteral("Busqueda por Valor"));
    edtValor = new TEdit(this, QStringLiteral("edtValor"));
    edtValor->SetBounds(560, 23, 121, 21);
    edtValor->setTabOrder(4);
    SpeedButton1 = new TSpeedButton(this, QStringLiteral("SpeedButton1"));
    SpeedButton1->SetBounds(681, 19, 28, 28);
    SpeedButton1->setFlat(true);
    SpeedButton1->setGlyph(magnifierGlyph(), 2);

    Panel2 = new TPanel(this, QStringLiteral("Panel2"));
    Panel2->SetBounds(565, 50, 145, 148);
    Panel2->setBevelOuter(bvLowered);
    Panel2->setTabOrder(0);
    BitBtnAceptar = new TBitBtn(Panel2, QStringLiteral("BitBtnAceptar"));
    BitBtnAceptar->SetBounds(26, 13, 92, 29);
    BitBtnAceptar->setCaption(QStringLiteral("Aceptar"));
    BitBtnAceptar->setDefault(true);
    BitBtnAceptar->ModalResult = mrOk;
    BitBtnAceptar->setTabOrder(0);
    // Stays off until Datos1DataChange sees an open dataset with at least one row.
    BitBtnAceptar->setEnabled(false);
    BitBtn2 = new TBitBtn(Panel2, QStringLiteral("BitBtn2"));
    BitBtn2->SetBounds(26, 44, 92, 29);
    BitBtn2->setCaption(QStringLiteral("Cancelar"));
    BitBtn2->Cancel = true;
    BitBtn2->ModalResult = mrCancel;
    BitBtn2->setTabOrder(1);
    VSDBQbe1 = new TVSDBQbe(Panel2, QStringLiteral("VSDBQbe1"));
    VSDBQbe1->SetBounds(26, 76, 92, 29);
    VSDBQbe1->setCaption(QStringLiteral("Query     "));
    VSDBQbe1->setHint(QStringLiteral("Query By Example"));
    VSDBQbe1->PermiteFiltro = false;
    VSDBQbe1->Refrescar = true;
    VSDBQbe1->SQLUpperCase = true;
    BitBtn3 = new TBitBtn(Panel2, QStringLiteral("BitBtn3"));
    BitBtn3->SetBounds(26, 107, 92, 29);
    BitBtn3->setCaption(QStringLiteral("Ayuda"));
    BitBtn3->setTabOrder(2);

    sistemas = new TPanel(this, QStringLiteral("sistemas"));
    sistemas->SetBounds(565, 199, 145, 117);
    sistemas->setBevelOuter(bvLowered);
    sistemas->setTabOrder(1);
    ImgVelmora = new TImage(sistemas, QStringLiteral("ImgVelmora"));
    ImgVelmora->SetBounds(3, 15, 138, 48);
    ImgVelmora->setStretch(true);
    ImgVelmora->setPicture(velmoraLogo());
    ImgVelmora->setHint(QStringLiteral("Acerca de Velmora"));
    Label1 = new TLabel(sistemas, QStringLiteral("Label1"));
    Label1->setFont(arialNine(false));
    // Centred across the panel, so the whole notice fits inside its bevel.
    Label1->AutoSize = false;
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->SetBounds(2, 68, 141, 12);
    Label1->setCaption(QStringLiteral("Sistemas de Información Velmora"));
    LblVersion = new TLabel(sistemas, QStringLiteral("LblVersion"));
    LblVersion->setFont(arialNine(false));
    makeNavy(LblVersion);
    LblVersion->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    LblVersion->move(39, 83);
    LblVersion->setCaption(QStringLiteral("Versión"));
    LblNmVersion = new TLabel(sistemas, QStringLiteral("LblNmVersion"));
    LblNmVersion->setFont(arialNine(true));
    makeNavy(LblNmVersion);
    LblNmVersion->move(48, 94);
    LblNmVersion->setCaption(QStringLiteral("by Mirelle"));

    CdsTmp = new SClientDataSet(this, QStringLiteral("CdsTmp"));
    CdsTmp->ProviderName = QStringLiteral("DtsPTemporal");
    CdsTmp->Company = 0;
    CdsTmp->SAuditFields = false;
    Datos1 = new TDataSource(this);
    Datos1->setObjectName(QStringLiteral("Datos1"));
    Datos1->setDataSet(CdsTmp);

    DBGrid1 = new TVelmoraDBgrid(this, QStringLiteral("DBGrid1"));
    DBGrid1->SetBounds(13, 50, 546, 327);
    DBGrid1->setDataSource(Datos1);
    DBGrid1->setColorFilaA(QColor(Qt::white));
    DBGrid1->setColorFilaB(QApplication::palette().color(QPalette::ToolTipBase));
    DBGrid1->setColorFoco(QApplication::palette().color(QPalette::Highlight));
    DBGrid1->setShowGrid(true);
    DBGrid1->setIndicator(true);
    DBGrid1->setTabOrder(6);
    VNavegador1 = new TVNavegador(this, QStringLiteral("VNavegador1"));
    VNavegador1->SetBounds(291, 378, 268, 28);
    VNavegador1->setDataSource(Datos1);
    VNavegador1->setFlat(true);
    VNavegador1->setTabOrder(5);

    // Handlers are attached last because they reach the controls through member pointers, which
    // are not usable until the form is built.
    OnShow = [this](QObject* sender) { FormShow(sender); };
    CdsTmp->AfterOpen = [this](TDataSet* ds) { CdsTmpAfterOpen(ds); };
    Datos1->OnDataChange = [this](QObject* sender, TField* field) { Datos1DataChange(sender, field); };
    BitBtnAceptar->OnClick = [this](QObject* sender) { BitBtnAceptarClick(sender); };
    DBGrid1->OnDblClick = [this](QObject* sender) { DBGrid1DblClick(sender); };
    CmbCampos->OnClick = [this](QObject* sender) { CmbCamposClick(sender); };
    edtBusqueda->OnKeyPress = [this](QObject* sender, QChar& key) { edtBusquedaKeyPress(sender, key); };
    edtBusqueda->OnChange = [this](QObject* sender) { edtBusquedaChange(sender); };
    SpeedButton1->OnClick = [this](QObject* sender) { SpeedButton1Click(sender); };
}

TCaptura::~TCaptura()
{
    // The children go after this body: none of their last signals may reach a handler.
    OnShow = nullptr;
    CdsTmp->AfterOpen = nullptr;
    Datos1->OnDataChange = nullptr;
    DBGrid1->OnDblClick = nullptr;
    edtBusqueda->OnChange = nullptr;
    edtBusqueda->OnKeyPress = nullptr;
    // This text outlives the dialog; left filled, it would be the text put back by a dialog
    // created later.
    gStBusqueda.clear();
}

// The query has to come first, because the column chooser is filled from the fields of the open
// dataset. Both search boxes start empty on each showing.
void TCaptura::FormShow(QObject*)
{
    VSDBQbe1->setFlat(false);
    const QDate today = QDate::currentDate();
    LblVersion->setCaption(QStringLiteral("Versión %1.0 %2")
                               .arg(today.toString(QStringLiteral("yy")), today.toString(QStringLiteral("yyyy"))));
    // Replaces the row-less result opened by EjecutarCaptura: either the statement runs at once
    // with no added condition, or the query button is pressed on the user's behalf.
    if (FBoAbrir)
        VSDBQbe1->Vquery(QString());
    else
        VSDBQbe1->Click();

    CmbCampos->Items.BeginUpdate();
    CmbCampos->Items.Clear();
    CmbCampos->Codigos.Clear();
    // Codigos and Items are filled in step, so one index gives both the field to search and the
    // title shown. With two titles and three fields, the third entry shows the field's own name.
    for (int i = 0; i < CdsTmp->FieldCount(); ++i) {
        const QString name = CdsTmp->Fields(i)->FieldName;
        CmbCampos->Codigos.Add(name);
        CmbCampos->Items.Add(i < gLstTitulos.size() ? gLstTitulos[i] : name);
    }
    CmbCampos->Items.EndUpdate();
    CmbCampos->setItemIndex(0);
    edtBusqueda->setText(QString());
    edtValor->setText(QString());
}

// Runs after the row-less opening as well as after the real query, and puts the caller's titles on
// the fields by position. Three titles for four fields give the message and leave the labels
// alone; an empty title list keeps the labels without a message.
void TCaptura::CdsTmpAfterOpen(TDataSet*)
{
    if (!gLstTitulos.isEmpty() && gLstTitulos.size() != CdsTmp->FieldCount()) {
        ShowMessage(QStringLiteral("[Error en TITULOS][Falta definicion de titulos]"));
    } else {
        for (int i = 0; i < gLstTitulos.size(); ++i)
            CdsTmp->Fields(i)->DisplayLabel = gLstTitulos[i];
    }
    // The grid built its headings before the labels changed: make it lay them out again.
    DBGrid1->setWidth(DBGrid1->Width() + 1);
    DBGrid1->setWidth(DBGrid1->Width() - 1);
    DBGrid1->horizontalHeader()->viewport()->update();
}

void TCaptura::Datos1DataChange(QObject*, TField*)
{
    BitBtnAceptar->setEnabled(CdsTmp->Active() && CdsTmp->RecordCount() > 0);
}

void TCaptura::BitBtnAceptarClick(QObject*)
{
    // A confirm that failed half-way (double click on a bad variable) must not leave its
    // values in front of the next one.
    FValores.Clear();
    for (int i = 0; i < FVariables.Count(); ++i) {
        const QString name = Trim(FVariables[i].toUpper());
        if (name.isEmpty()) {
            ShowMessage(QStringLiteral("[Error en VARIABLES][Linea (") + IntToStr(i + 1) + QStringLiteral(") vacia ]"));
            break;
        }
        FVariables.setString(i, name);
        FValores.Add(CdsTmp->FieldByName(name)->AsString());
    }
}

void TCaptura::DBGrid1DblClick(QObject* Sender)
{
    if (!CdsTmp->Active() || CdsTmp->RecordCount() == 0)
        return;
    // Collecting comes before closing: if a field lookup throws, the dialog stays open and
    // gBoAceptado stays false, so a later Cancel still counts as a Cancel.
    BitBtnAceptarClick(Sender);
    Close();
    gBoAceptado = true;
}

void TCaptura::CmbCamposClick(QObject*)
{
    edtBusqueda->setText(QString());
    edtValor->setText(QString());
}

void TCaptura::edtBusquedaKeyPress(QObject*, QChar&)
{
    gStBusqueda = edtBusqueda->Text();
}

// Moves to a row that matches the text as it is typed. If an integer column's search holds 12 and
// x is typed, edtBusquedaKeyPress has saved 12, 12x fails to convert, and putting 12 back calls
// this method again to search for 12.
void TCaptura::edtBusquedaChange(QObject*)
{
    const QString text = edtBusqueda->Text();
    if (text.isEmpty() || CmbCampos->ItemIndex() < 0 || !CdsTmp->Active())
        return;
    const QString column = CmbCampos->Codigo();
    TField* field = CdsTmp->FieldByName(column);
    Variant value;
    if (!convert(text, kindOf(field), value)) {
        // Undone without a word: the previous text searches again.
        edtBusqueda->setText(gStBusqueda);
        // The refused text may have come from this box through SpeedButton1Click, so it is emptied
        // too.
        edtValor->setText(QString());
        return;
    }
    // The result is not used: without a match the cursor stays on its row. In a text column, ba
    // finds Banco with these options.
    CdsTmp->Locate(column, value, loCaseInsensitive | loPartialKey);
}

void TCaptura::SpeedButton1Click(QObject*)
{
    // No key press comes before this change, so the text to put back is saved here. The assignment
    // below starts the search through edtBusquedaChange.
    gStBusqueda = edtBusqueda->Text();
    edtBusqueda->setText(edtValor->Text());
}

// Runs the list with the settings held by the button, whose Valores receives the confirmed values.
// A Tag of 0 makes FormShow query at once; another Tag makes it start from the query button.
bool CapturaCampo(TVPField* button)
{
    if (!Captura)
        throw Exception(QStringLiteral("La lista de captura no está creada"));
    Captura->FBoAbrir = button->Tag == 0;
    // The list stays over the window it was opened from, and goes and comes back with it when
    // the window manager minimises either.
    if (QWidget* owner = button->window(); owner && owner != Captura) {
        // Called for its effect: it creates the native window, without which windowHandle() would
        // return null.
        Captura->winId();
        Captura->windowHandle()->setTransientParent(owner->windowHandle());
    }
    return EjecutarCaptura(button->Conexion(), button->SQL, button->Variables, button->Titulo, button->Titulos,
                           button->Valores);
}

// Returns whether the user confirmed. A run with no variables can be confirmed too: it returns
// true while values keeps its old content.
bool EjecutarCaptura(SDCOMConnection* connection, const QStringList& statement, const QStringList& variables,
                     const QString& caption, const QStringList& titles, TStringList& values)
{
    if (!Captura)
        throw Exception(QStringLiteral("La lista de captura no está creada"));
    TCaptura* c = Captura.data();
    bool result = false;
    // Reset for this run, or a double click in an earlier one would turn a Cancel into a confirm.
    gBoAceptado = false;

    c->FVariables.Clear();
    c->FValores.Clear();
    c->FVariables.AddStrings(variables);
    c->setCaption(caption);

    // Whatever way the run ends, its rows do not stay behind.
    const auto cerrar = qScopeGuard([ds = QPointer<SClientDataSet>(c->CdsTmp)] {
        if (ds) ds->Close();
    });

    c->CdsTmp->RemoteServer = connection;
    c->CdsTmp->setCommandText(QString());
    c->CdsTmp->setCommandText(statement.join(QLatin1Char('\n')));

    c->VSDBQbe1->SetDataset(c->CdsTmp);
    // Must be set before the Vquery below, since opening the dataset runs CdsTmpAfterOpen, which
    // reads the titles.
    gLstTitulos = titles;

    // Tag tells how a condition is joined to the statement: 1 when a line contains WHERE in any
    // letter case, so that AND follows, and 0 when the condition brings its own WHERE. A statement
    // with where A=1 thus gets AND 1=0 below.
    c->VSDBQbe1->Tag = 0;
    for (const QString& line : statement) {
        if (line.toUpper().contains(QLatin1String("WHERE"))) {
            c->VSDBQbe1->Tag = 1;
            break;
        }
    }

    // Process-wide on purpose: the rest of the process reads dates the same way afterwards.
    if (Trim(FormatSettings.ShortDateFormat).isEmpty())
        FormatSettings.ShortDateFormat = kDefaultDateFormat;
    // TryStrToDate in convert follows the same global setting, so the query button and the search
    // box work with one date format.
    c->VSDBQbe1->FormatoFecha = FormatSettings.ShortDateFormat;
    c->VSDBQbe1->Refrescar = true;
    c->VSDBQbe1->Inicializar(false);

    // Columns and headings without fetching a row.
    c->VSDBQbe1->Vquery(c->VSDBQbe1->Tag == 1 ? QStringLiteral(" AND 1=0") : QStringLiteral(" WHERE 1=0"));
    c->DBGrid1->setEnabled(true);

    if (c->ShowModal() == mrOk)
        result = true;
    if (gBoAceptado)
        result = true;

    // Only a confirmed run answers: a failed confirm followed by Cancel leaves the caller's list.
    if (result && c->FValores.Count() > 0)
        values = c->FValores;
    return result;
}
