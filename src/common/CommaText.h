#pragma once
#include <QStringList>

// Splits a comma text: items separated by commas and, outside double quotes, by blanks;
// a quoted item may hold commas and blanks, and a doubled quote inside stands for one.
// A comma at the very end gives a last, empty item.
QStringList SplitCommaText(const QString& text);
