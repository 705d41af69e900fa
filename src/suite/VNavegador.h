#pragma once
// Navigator: first, prior, next and last buttons that move a data source's dataset; a button
// is enabled only when its move can go somewhere.
#include "platform/ControlBase.h"
#include "platform/Data.h"
#include <QPointer>
#include <QToolButton>
#include <QWidget>

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast };

class TVNavegador : public TControlT<QWidget> {
    Q_OBJECT
public:
    explicit TVNavegador(QWidget* parent, const QString& name = QString());
    TDataSource* DataSource() const { return m_source.data(); }
    void setDataSource(TDataSource* source);
    void setFlat(bool flat);
    QToolButton* button(TNavigateBtn which) const { return m_buttons[which]; }
    // Moves the dataset as the button does; exceptions reach the caller.
    void BtnClick(TNavigateBtn button);

private:
    void updateButtons();
    QPointer<TDataSource> m_source;
    QMetaObject::Connection m_link;
    QToolButton* m_buttons[4];
};
