/*
 * Builds four buttons that move the dataset behind a data source and keeps their enabled state in
 * step with its position. A click goes through guard to BtnClick, and both a move and the source's
 * changed signal end in updateButtons. The button array is indexed by TNavigateBtn throughout.
 */
#include "suite/VNavegador.h"
#include <QHBoxLayout>
#include <QStyle>

TVNavegador::TVNavegador(QWidget* parent, const QString& name) : TControlT<QWidget>(parent, name)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    struct Def { const char* name; const char* hint; QStyle::StandardPixmap icon; };
    // The order must match TNavigateBtn, because the loop index is cast to it and also picks the
    // slot in m_buttons.
    const Def defs[4] = {
        {"First", "Primero", QStyle::SP_MediaSkipBackward},
        {"Prior", "Anterior", QStyle::SP_MediaSeekBackward},
        {"Next", "Siguiente", QStyle::SP_MediaSeekForward},
        {"Last", "Último", QStyle::SP_MediaSkipForward},
    };
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(name + QLatin1String(defs[i].name));
        b->setToolTip(QString::fromUtf8(defs[i].hint));
        b->setIcon(style()->standardIcon(defs[i].icon));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Without focus on click, the keyboard stays with the control the user was working in.
        b->setFocusPolicy(Qt::NoFocus);
        const auto which = static_cast<TNavigateBtn>(i);
        connect(b, &QToolButton::clicked, this, [this, which] { guard([&] { BtnClick(which); }); });
        layout->addWidget(b);
        m_buttons[i] = b;
    }
    // Runs after the loop because it touches all four buttons; with no source yet, it disables
    // them.
    updateButtons();
}

void TVNavegador::setDataSource(TDataSource* source)
{
    // Drops the previous source's signal first, or that source would go on refreshing this
    // navigator.
    disconnect(m_link);
    m_source = source;
    if (source) m_link = connect(source, &TDataSource::changed, this, [this] { updateButtons(); });
    updateButtons();
}

void TVNavegador::setFlat(bool flat)
{
    for (QToolButton* b : m_buttons) b->setAutoRaise(flat);
}

void TVNavegador::BtnClick(TNavigateBtn button)
{
    TDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    if (!ds || !ds->Active()) return;
    switch (button) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
    }
    updateButtons();
}

void TVNavegador::updateButtons()
{
    TDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    const bool rows = ds && ds->Active() && !ds->IsEmpty();
    // Record numbers count from 1. On record 5 of 5 only First and Prior are enabled; with a
    // single row, or none, all four are disabled.
    const bool atFirst = !rows || ds->RecNo() <= 1;
    const bool atLast = !rows || ds->RecNo() >= ds->RecordCount();
    m_buttons[nbFirst]->setEnabled(!atFirst);
    m_buttons[nbPrior]->setEnabled(!atFirst);
    m_buttons[nbNext]->setEnabled(!atLast);
    m_buttons[nbLast]->setEnabled(!atLast);
}
