#pragma once
// Date button: a click lets the user pick a date in a calendar, then runs OnClick with Fecha
// holding the date in the short date format, or "Unknown" when the user picked none. The
// calendar opens at the date its edit (dropDownEdit()) holds, else at Fecha, else today, and
// takes the keyboard: arrows and PageUp/PageDown move, Enter picks, Escape closes.
#include "platform/Buttons.h"
#include <QDate>

class TVsFecha : public TSpeedButton {
    Q_OBJECT
public:
    explicit TVsFecha(QWidget* parent, const QString& name = QString());

    static const QString Desconocida;  // "Unknown"
    QString Fecha = Desconocida;

    void Click() override;

    // Test seam: when set, a click asks this for the date instead of showing the calendar;
    // answering false is the user picking none. `date` starts at the calendar's first date.
    static std::function<bool(TVsFecha*, QDate& date)> pickDateHook;

private:
    bool elegir(QDate& date);
};
