/*
 * A click turns the current Fecha into a starting date, gets a choice from the hook or a modal
 * calendar under the button, stores the result as text and calls OnClick. The handler also runs
 * after a cancelled choice, which replaces any earlier date with Desconocida.
 */
#include "suite/VsFecha.h"
#include "platform/SysUtils.h"
#include <QCalendarWidget>
#include <QDialog>
#include <QKeyEvent>
#include <QVBoxLayout>

const QString TVsFecha::Desconocida = QStringLiteral("Unknown");
std::function<bool(TVsFecha*, QDate&)> TVsFecha::ElegirFechaHook;

TVsFecha::TVsFecha(QWidget* parent, const QString& name) : TSpeedButton(parent, name) {}

void TVsFecha::Click()
{
    TDateTime start;
    // Text that does not parse as a date, such as the initial "Unknown", starts at today.
    QDate date = TryStrToDate(Fecha, start) ? DateTimeToQDate(start) : QDate::currentDate();
    const bool chosen = ElegirFechaHook ? ElegirFechaHook(this, date) : elegir(date);
    Fecha = chosen && date.isValid() ? DateToStr(QDateToDateTime(date)) : Desconocida;
    if (OnClick) OnClick(this);
}

bool TVsFecha::elegir(QDate& date)
{
    QDialog popup(this, Qt::Popup);
    popup.setObjectName(objectName() + QStringLiteral("Calendario"));
    auto* calendar = new QCalendarWidget(&popup);
    calendar->setObjectName(QStringLiteral("Calendario"));
    calendar->setSelectedDate(date);
    calendar->setGridVisible(true);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(calendar);
    // Either signal closes the popup, so one click on a day or Enter is enough.
    connect(calendar, &QCalendarWidget::activated, &popup, &QDialog::accept);
    connect(calendar, &QCalendarWidget::clicked, &popup, &QDialog::accept);
    popup.move(mapToGlobal(rect().bottomLeft()));
    if (popup.exec() != QDialog::Accepted) return false;
    date = calendar->selectedDate();
    return true;
}
