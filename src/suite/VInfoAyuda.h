#pragma once
// Field help. AsignarEventosMouseDown gives each label its help text (the help path the
// server answered for it); a mouse press on such a label shows that text, with the help
// keys the label got from CrearLlavesInformacion, in a popup next to the label.
#include "platform/Edits.h"
#include "platform/Variant.h"
#include <QObject>
#include <QPointer>
#include <QVector>

using TArrayOfObject = QVector<TLabel*>;

class TVInfoAyuda : public QObject {
    Q_OBJECT
public:
    explicit TVInfoAyuda(QObject* owner = nullptr, const QString& name = QString());
    ~TVInfoAyuda() override;

    // labels[i] gets the text of element i of `values` (a variant array; a missing element
    // gives no help). A label given again gets the newer text.
    void AsignarEventosMouseDown(const TArrayOfObject& labels, const Variant& values);
    void CrearLlavesInformacion(const QString& LlaveOrigen, const QString& LlaveDestino, TLabel* label);

    QString Ayuda(const TLabel* label) const;
    QString LlaveOrigen(const TLabel* label) const;
    QString LlaveDestino(const TLabel* label) const;
    // The text a mouse press on the label shows (empty: nothing is shown).
    QString helpText(const TLabel* label) const;
    // What a mouse press does.
    void showHelp(TLabel* label);

    // When set, it shows the help instead of the popup (hosts with a help viewer, tests).
    std::function<void(TVInfoAyuda* sender, TLabel* label, const QString& texto)> onShowHelp;

private:
    struct Entry {
        QPointer<TLabel> Label;
        QString Ayuda, LlaveOrigen, LlaveDestino;
    };
    Entry* find(const TLabel* label);
    const Entry* find(const TLabel* label) const;
    Entry& entry(TLabel* label);
    QVector<Entry> m_entries;
};
