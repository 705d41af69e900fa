#pragma once
// The demo database and the generated ones of any size.
#include "appserver/Password.h"
#include "appserver/tools/AdminDb.h"

namespace dbtools {

// The demo: reference data, contracts and their liquidations for October 2024 to March
// 2025 with the carry-over days they leave, both companies' logos and the user "DEMO" with
// the given password.
void loadDemo(AdminDb& db, const QString& demoPassword, appserver::HashCost cost = appserver::HashCost::Interactive);

// The reference data and logos of the demo plus `contracts` generated contracts of the same
// shape (apprentices of the three groups, regular contracts, some former apprentices hired
// again), their liquidations, carry-over days and each company's quota (ApprenticeQuota of
// its regular workers in the last month): large databases for benchmarks.
// The same seed gives the same data.
void generate(AdminDb& db, int contracts, quint32 seed = 1);

// Books the fortnightly liquidations of every contract for the months from..to: an
// apprentice's support and transport, an employee's salary and health deduction, for the
// contract's days on the 30-day calendar. A contract that starts after the 20th is first
// liquidated the following month (the payroll cut-off); an apprentice's days of that month
// become carry-over days of the group (NM_DARRA).
void bookLiquidations(AdminDb& db, int fromYear, int fromMonth, int toYear, int toMonth);

// The apprentices a company of `employees` regular workers must take on: one for every 20,
// and one more for a remainder of 10 or more; at least one, and never past what the quota's
// column holds.
int apprenticeQuota(qint64 employees);

// A company logo (PNG) drawn from its colour.
QByteArray makeLogo(quint32 rgb);

}  // namespace dbtools
