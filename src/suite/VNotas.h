/*
 * A bold label that keeps its title in m_titulo as well as in the displayed text, so TituloForma
 * returns the title last set through setTituloForma.
 */
#pragma once
// The form's notes: shows the form's title (TituloForma).
#include "platform/ControlBase.h"
#include <QLabel>

class TVNotas : public TControlT<QLabel> {
    Q_OBJECT
public:
    explicit TVNotas(QWidget* parent, const QString& name = QString()) : TControlT<QLabel>(parent, name)
    {
        QFont f = font();
        f.setBold(true);
        setFont(f);
    }
    QString TituloForma() const { return m_titulo; }
    void setTituloForma(const QString& titulo)
    {
        m_titulo = titulo;
        setText(titulo);
    }

private:
    QString m_titulo;
};
