/*
 * Turns a click on the button into a date text in Fecha. Click() works out a starting date, gets
 * the choice from pickDateHook or from the modal calendar in elegir(), stores the result and then
 * calls OnClick, so the handler finds Fecha already updated.
 */
#include "suite/VsFecha.h"
#include "platform/SysUtils.h"
#include <QCalendarWidget>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

const QString TVsFecha::Desconocida = QStringLiteral("Unknown");
std::function<bool(TVsFecha*, QDate&)> TVsFecha::pickDateHook;

TVsFecha::TVsFecha(QWidget* parent, const QString& name) : TSpeedButton(parent, name) {}

void TVsFecha::Click()
{
    // The date on screen, typed or not yet left, before the last one the button knew.
    TDateTime start;
    QDate date = QDate::currentDate();
    const auto* edit = qobject_cast<const QLineEdit*>(dropDownEdit());
    if ((edit && TryStrToDate(edit->text(), start)) || TryStrToDate(Fecha, start)) date = dateTimeToQDate(start);
    const bool chosen = pickDateHook ? pickDateHook(this, date) : elegir(date);
    // Picking none overwrites an earlier date with Desconocida; the old value is not kept.
    Fecha = chosen && date.isValid() ? DateToStr(qDateToDateTime(date)) : Desconocida;
    if (OnClick) OnClick(this);
}

bool TVsFecha::elegir(QDate& date)
{
    // The popup lives on the stack and owns the calendar and layout, so all go when this returns.
    // date is written only on acceptance.
    QDialog popup(this, Qt::Popup);
    popup.setObjectName(objectName() + QStringLiteral("Calendario"));
    auto* calendar = new QCalendarWidget(&popup);
    calendar->setObjectName(QStringLiteral("Calendario"));
    calendar->setSelectedDate(date);
    calendar->setGridVisible(true);
    auto* layout = new QVBoxLayout(&popup);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(calendar);
    // activated covers the Enter key and clicked a single mouse click; moving through the days
    // with the arrows accepts nothing.
    connect(calendar, &QCalendarWidget::activated, &popup, &QDialog::accept);
    connect(calendar, &QCalendarWidget::clicked, &popup, &QDialog::accept);
    popup.move(mapToGlobal(rect().bottomLeft()));
    // The keyboard goes to the days, not to the month and year buttons above them.
    calendar->setFocus(Qt::PopupFocusReason);
    if (popup.exec() != QDialog::Accepted) return false;
    date = calendar->selectedDate();
    return true;
}
