#pragma once
// The report's figures as data: what each area and each contract printed, collected while the
// report runs and written as JSON (docs/figuras-reporte.schema.json) for payroll and accounting
// systems that would otherwise read the PDF.
#include "engine/Report.h"
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

class FigureData {
public:
    struct Figure {
        QString memo;           // the template's memo
        QString text;           // as printed
        double value = 0;       // the value the text shows (for the area totals, the derivation's)
        quint32 derivation = 0; // into the prepared report's derivations
    };
    struct Contract {
        QList<std::pair<QString, QVariant>> fields;
        QList<Figure> figures;
    };
    struct Area {
        int code = 0;
        QString name;
        QList<Figure> totals;
        QList<Contract> contracts;
    };
    struct Header {
        int company = 0;
        QString companyName, companyNit;
        QDate processDate, periodStart, periodEnd;
        int prototype = 0;
        QString prototypeName;
    };

    // The memos of the area totals and of a contract's block, in the order they print.
    static const QStringList& areaMemos();
    static const QStringList& contractMemos();

    // Starts over when `report` is in a run other than the one collected so far.
    void area(const rpt::Report& report, int code, const QString& name);
    void contract(const rpt::Report& report, QList<std::pair<QString, QVariant>> fields);

    // The collected run as JSON, its derivations taken from `prepared` (the run's result).
    QJsonObject json(const Header& header, const rpt::PreparedReport& prepared) const;
    const QList<Area>& areas() const { return m_areas; }

private:
    void follow(const rpt::Report& report);
    QList<Figure> figures(const rpt::Report& report, const QStringList& memos) const;

    quint64 m_run = 0;
    QList<Area> m_areas;
};
