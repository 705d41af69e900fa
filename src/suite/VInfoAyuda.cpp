/*
 * Ties help texts and key names to labels and shows them when a label is pressed.
 * AsignarEventosMouseDown stores the text in the label's entry and installs a mouse handler that
 * calls showHelp, which composes the message through helpText and passes it to onShowHelp or a
 * tooltip. CrearLlavesInformacion fills the same entries, so the two calls may come in either
 * order.
 */
#include "suite/VInfoAyuda.h"
#include <QToolTip>

TVInfoAyuda::TVInfoAyuda(QObject* owner, const QString& name) : QObject(owner) { setObjectName(name); }

TVInfoAyuda::~TVInfoAyuda()
{
    onShowHelp = nullptr;
    // The handlers live in the labels, which may outlive this object. Labels already destroyed
    // read as null here and are skipped.
    for (Entry& e : m_entries)
        if (e.Label) e.Label->OnMouseDown = nullptr;
}

TVInfoAyuda::Entry* TVInfoAyuda::find(const TLabel* label)
{
    for (Entry& e : m_entries)
        if (e.Label == label) return &e;
    return nullptr;
}

const TVInfoAyuda::Entry* TVInfoAyuda::find(const TLabel* label) const
{
    return const_cast<TVInfoAyuda*>(this)->find(label);
}

TVInfoAyuda::Entry& TVInfoAyuda::entry(TLabel* label)
{
    if (Entry* e = find(label)) return *e;
    // Growing the vector may move the entries, so a returned reference holds only until the next
    // label is added.
    m_entries.push_back({label, {}, {}, {}});
    return m_entries.back();
}

void TVInfoAyuda::AsignarEventosMouseDown(const TArrayOfObject& labels, const Variant& values)
{
    for (int i = 0; i < labels.size(); ++i) {
        TLabel* label = labels[i];
        // A null label is skipped but still uses up its index, so later labels keep their own
        // elements.
        if (!label) continue;
        QString text;
        if (values.isArray()) {
            // Arrays need not start at 0: with bounds 1 to 3, label 0 reads element 1 and a fourth
            // label gets an empty text.
            const int at = values.lowBound() + i;
            if (at <= values.highBound()) text = values[at].toString();
        } else if (i == 0) {
            text = values.toString();
        }
        entry(label).Ayuda = text;
        QPointer<TVInfoAyuda> self(this);
        QPointer<TLabel> target(label);
        label->OnMouseDown = [self, target](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
            if (self && target) self->showHelp(target.data());
        };
        label->setCursor(Qt::WhatsThisCursor);
    }
}

void TVInfoAyuda::CrearLlavesInformacion(const QString& LlaveOrigen, const QString& LlaveDestino, TLabel* label)
{
    if (!label) return;
    Entry& e = entry(label);
    e.LlaveOrigen = LlaveOrigen;
    e.LlaveDestino = LlaveDestino;
}

QString TVInfoAyuda::Ayuda(const TLabel* label) const
{
    const Entry* e = find(label);
    return e ? e->Ayuda : QString();
}

QString TVInfoAyuda::LlaveOrigen(const TLabel* label) const
{
    const Entry* e = find(label);
    return e ? e->LlaveOrigen : QString();
}

QString TVInfoAyuda::LlaveDestino(const TLabel* label) const
{
    const Entry* e = find(label);
    return e ? e->LlaveDestino : QString();
}

QString TVInfoAyuda::helpText(const TLabel* label) const
{
    const Entry* e = find(label);
    if (!e || e->Ayuda.trimmed().isEmpty()) return QString();
    QString text = QStringLiteral("Ayuda: %1").arg(e->Ayuda.trimmed());
    // The key line needs both keys: origin A and destination B add "Campo: B (A)".
    if (!e->LlaveOrigen.isEmpty() && !e->LlaveDestino.isEmpty())
        text += QStringLiteral("\nCampo: %1 (%2)").arg(e->LlaveDestino, e->LlaveOrigen);
    return text;
}

void TVInfoAyuda::showHelp(TLabel* label)
{
    const QString text = helpText(label);
    if (text.isEmpty()) return;
    if (onShowHelp) {
        onShowHelp(this, label, text);
        return;
    }
    QToolTip::showText(label->mapToGlobal(QPoint(0, label->height())), text, label);
}
