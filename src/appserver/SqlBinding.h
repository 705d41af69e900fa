#pragma once
// Turns a client statement with :NAME markers into a positional one for the driver.
#include "platform/Data.h"
#include <QString>
#include <QVector>

namespace appserver {

struct TBoundValue {
    QString Name;                          // the marker's name
    Variant Value;
    TFieldType DataType = TFieldType::ftUnknown;
};

struct TBoundStatement {
    QString Sql;                           // markers replaced by '?'
    QVector<TBoundValue> Values;           // in the order of the '?'
};

// Every :NAME marker (as the platform finds them: not in quotes, '::' is none) becomes a '?'
// bound to the parameter of that name; a name used twice is bound twice with the one value.
// A marker without an assigned parameter raises EDatabaseError. Everything else, quoted
// text included, stays exactly as written.
TBoundStatement BindStatement(const QString& sql, const TParams& params);

}  // namespace appserver
