#pragma once
// How each figure of the report was obtained, recorded beside its memo text: the monetisation
// block that CalcularValores writes and the three area totals of CalcularValoresHeader. The
// derivations are built from the values the figures are printed from, never computed again.
#include "engine/Report.h"
#include "platform/SysUtils.h"
#include <array>
#include <functional>

// An answer of the database that a figure sums, with the rows it summed (-1: not counted).
struct SummedAnswer {
    double value = 0;
    qint64 rows = -1;
    bool operator==(const SummedAnswer&) const = default;
};

// What the monetisation block is computed from, and what it computed.
struct MonetizationFigures {
    // The question's parameters.
    int company = 0;
    TDateTime monthStart = 0;
    TDateTime monthEnd = 0;
    int prototype = 0;
    // Read.
    double quota = 0;          // NM_EPARC.CUO_MIOB
    bool quotaRead = false;    // the company has a quota row
    double wage = 0;           // NM_PARAM.SAL_MINL
    bool wageRead = false;
    SummedAnswer senaIn, senaOut, univIn, univOut;   // the day counts of groups 5,6 and 7
    double carry5 = 0, carry6 = 0, carry7 = 0;       // TotalDiasArrastre of each group
    // Computed, as printed.
    double quotaDays = 0, costWithoutSena = 0, cap = 0, senaDays = 0, univDays = 0;
    double senaSubtotal = 0, univBeforeCap = 0, univSubtotal = 0, total = 0, toMonetize = 0, value = 0;
    bool capped = false;
    bool operator==(const MonetizationFigures&) const = default;
};

// The providers that list the rows behind a summed figure, with the parameters the figure's
// derivation gives them in this order:
//   DtsPFilasDiasConcepto: company, concept type ("I"/"E"), first process group, second process
//     group (the first again for one), month start, month end, prototype;
//   DtsPFilasArea: company, area, period start, period end, prototype.
inline constexpr const char* kRowsOfDayCounts = "DtsPFilasDiasConcepto";
inline constexpr const char* kRowsOfArea = "DtsPFilasArea";

class SDCOMConnection;

// Lists the rows behind a figure through the server's read-only providers above, on the
// connection the report was run on, when it is still open.
class FigureRows : public rpt::DerivationRowsSource {
public:
    explicit FigureRows(std::function<SDCOMConnection*()> connection) : m_connection(std::move(connection)) {}
    bool available(QString* why) const override;
    rpt::DerivationRows rows(const rpt::Derivation::Source& source) override;

private:
    std::function<SDCOMConnection*()> m_connection;
};

// Records the derivations of mmTotal4 … mmTotal17 beside the texts CalcularValores wrote.
// Equal figures of one run (every contract of a company) are recorded once.
class FigureDerivations {
public:
    void recordMonetization(rpt::Report& report, const MonetizationFigures& f);
    // mmTotal1 … mmTotal3 of an area: the employees counted, and the days and value summed
    // (`days` and `value` are null when the area had no such sum and the memo says 0).
    void recordAreaTotals(rpt::Report& report, int company, int area, TDateTime periodStart, TDateTime periodEnd,
                          int prototype, qint64 employees, const SummedAnswer* days, const SummedAnswer* value);

private:
    quint64 m_run = 0;
    MonetizationFigures m_last;
    std::array<quint32, 14> m_lastIndices{};
};
