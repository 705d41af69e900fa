#pragma once
// Combo box whose items have codes: Items are what the user sees, Codigos the parallel list
// of codes; the code of the chosen item is Codigos[ItemIndex()].
#include "platform/ComboBox.h"

class TVsCmbCodigo : public TComboBox {
    Q_OBJECT
public:
    explicit TVsCmbCodigo(QWidget* parent, const QString& name = QString()) : TComboBox(parent, name) {}
    TStringList Codigos;
    // The code of the chosen item; empty when none is chosen or it has no code.
    QString Codigo() const
    {
        const int i = ItemIndex();
        return i >= 0 && i < Codigos.Count() ? Codigos[i] : QString();
    }
    // Position of a code in Codigos, or -1.
    int indexOfCodigo(const QString& codigo) const { return Codigos.list().indexOf(codigo); }
};
