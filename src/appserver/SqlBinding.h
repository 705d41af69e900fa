#pragma once
// Turns a client statement with :NAME markers into a positional one for the driver.
#include "platform/Data.h"
#include <QString>
#include <QVector>

namespace appserver {

struct BoundValue {
    QString name;                          // the marker's name
    Variant value;
    TFieldType dataType = TFieldType::ftUnknown;
};

struct BoundStatement {
    QString sql;                           // markers replaced by placeholders
    QVector<BoundValue> values;           // in the placeholders' order
};

enum class PlaceholderStyle {
    Positional,  // '?' for each marker; a name used twice is bound twice with its one value
    Numbered,    // '$1', '$2', ...: one number, and one value, per name
};

// Every :NAME marker (as the platform finds them: not in quotes, '::' is none) becomes a
// placeholder bound to the parameter of that name (names compare without case). A marker
// without an assigned parameter raises EDatabaseError. Everything else, quoted text
// included, stays exactly as written.
BoundStatement bindStatement(const QString& sql, const TParams& params,
                              PlaceholderStyle style = PlaceholderStyle::Positional);

}  // namespace appserver
