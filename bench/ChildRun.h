#pragma once
// One run of the report in a process of its own, so that its peak memory is its own: the
// module driven exactly as velmora-report drives it, each phase timed, the figures printed as
// one RESULT line (Bench.h).
#include <QDate>
#include <QString>

namespace bench {

struct ChildRun {
    QString database, user, prototype;
    QDate date;
    QString pdf, xlsx;  // where the exports go
};

// The password comes from VELMORA_PASSWORD. Throws Fail.
int runChild(const ChildRun& run);

}  // namespace bench
