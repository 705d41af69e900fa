/*
 * Collects labels with their programs and help keys, then wires them to the help component in one
 * go. Calls to setLabel fill FlstLabels; AsignarPermisos then checks the labels, asks the
 * application server for the paths and passes labels and paths on as parallel lists. The order of
 * FlstLabels is what ties a label to its path.
 */
#include "common/uTcvPermisosLabels.h"
#include "platform/Classes.h"
#include "platform/Exception.h"
#include "suite/Components.h"
#include "suite/Upararep.h"

TcvPermisosLabels::TcvPermisosLabels(QObject* AOwner) : QObject(AOwner) {}

TcvPermisosLabels::~TcvPermisosLabels()
{
    while (!FlstLabels.empty())
        FlstLabels.pop_back();
}

// The new object belongs to AOwner, which deletes it; with a null owner the caller has to.
TcvPermisosLabels* TcvPermisosLabels::Init(QObject* AOwner) { return new TcvPermisosLabels(AOwner); }

TcvPermisosLabels* TcvPermisosLabels::SetValidaFocusControl(bool Value)
{
    FValidaFocusControl = Value;
    return this;
}

TcvPermisosLabels* TcvPermisosLabels::setLabel(TLabel* pObjeto, const QString& pStPrograma,
                                               const QString& pStLlaveOrigen, const QString& pStLlaveDestino)
{
    TEtiquetas* entry = nullptr;
    // A label has one entry: registering it again overwrites the program and keys in place and
    // keeps its position in the list.
    for (const auto& e : FlstLabels) {
        if (e->Objeto() == pObjeto) {
            entry = e.get();
            break;
        }
    }
    if (!entry) {
        FlstLabels.push_back(std::make_unique<TEtiquetas>());
        entry = FlstLabels.back().get();
    }
    entry->setObjeto(pObjeto);
    entry->setPrograma(pStPrograma);
    entry->setLlaveOrigen(pStLlaveOrigen);
    entry->setLlaveDestino(pStLlaveDestino);
    return this;
}

void TcvPermisosLabels::ValidarFocusControl()
{
    if (!FValidaFocusControl || FlstLabels.empty())
        return;
    for (const auto& e : FlstLabels) {
        TLabel* label = e->Objeto();
        const QString name = label ? label->Name() : QString();
        // A null label counts as one without a focus control, so it ends in the first exception
        // with an empty name.
        QWidget* focus = label ? label->FocusControl() : nullptr;
        if (!focus)
            throw Exception(QStringLiteral("El Label: %1 no tiene asignado un control en la propiedad FocusControl").arg(name));
        if (!qobject_cast<TDBEdit*>(focus))
            throw Exception(QStringLiteral("El Label: %1 no tiene asignado un DBEdit en la propiedad FocusControl").arg(name));
    }
}

Variant TcvPermisosLabels::ObtenerProgramas() const
{
    if (FlstLabels.empty())
        return Variant::array(QVector<Variant>{});
    QStringList quoted;
    // Programs P1 and P2 become the single text "P1","P2", quotes included, in an array of one
    // element; the quotes keep blanks inside a name from splitting it.
    for (const auto& e : FlstLabels)
        quoted << QLatin1Char('"') + e->Programa() + QLatin1Char('"');
    return Variant::array(QVector<Variant>{Variant(quoted.join(QLatin1Char(',')))});
}

TArrayOfObject TcvPermisosLabels::ObtenerEtiquetas() const
{
    TArrayOfObject labels;
    for (const auto& e : FlstLabels)
        labels << e->Objeto();
    return labels;
}

TcvPermisosLabels* TcvPermisosLabels::AsignarPermisos(QWidget* pForma, TVInfoAyuda* pVInfoAyuda)
{
    // Runs before the server call, so a wrongly set label throws before anything has changed.
    ValidarFocusControl();
    auto* forma = qobject_cast<TfrmFormaReporte*>(pForma);
    if (!forma)
        throw EInvalidCast(QStringLiteral("Conversión de tipo no válida"));
    Variant programas = ObtenerProgramas();
    Variant usuario(gStCodiUsua + QLatin1Char(' ') + gStPassUsua + QLatin1Char(' ') + gStCodiEmpr + gStTipoUsuario);
    Variant tipoUsuario(gStTipoUsuario);
    Variant codiUsua(gStCodiUsua);
    Variant salida;
    forma->DCOMCnction->AppServer()->Invoke(QStringLiteral("BuscarPathProgramaArreglo"),
                                            {&programas, &usuario, &tipoUsuario, &codiUsua, &salida});
    // The call gets these two by address, and what they hold afterwards replaces the global
    // values.
    gStTipoUsuario = tipoUsuario.toString();
    gStCodiUsua = codiUsua.toString();
    // The item list lives only inside this call, whatever happens below.
    const QStringList items = TStringList::splitCommaText(salida[0].toString());
    // The upper bound is the last index: three items give 0 to 2.
    Variant paths = Variant::array(0, static_cast<int>(items.size()) - 1);
    for (int i = 0; i < items.size(); ++i)
        paths[i] = Variant(items[i]);
    pVInfoAyuda->AsignarEventosMouseDown(ObtenerEtiquetas(), paths);
    for (const auto& e : FlstLabels) {
        // Labels lacking either key were still passed on with the paths above; they only get no
        // key pair.
        if (!e->LlaveOrigen().isEmpty() && !e->LlaveDestino().isEmpty())
            pVInfoAyuda->CrearLlavesInformacion(e->LlaveOrigen(), e->LlaveDestino(), e->Objeto());
    }
    return this;
}
