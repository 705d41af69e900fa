#pragma once
#include <QString>
#include <QStringList>

// Splits the host parameter string in place: entries separated by runs of spaces, an entry
// with spaces written between double quotes. Conditions that begin with "AND" leave the
// list; text ends holding the first of them in list order, or nothing.
void SepararParametros(QString& text, QStringList& params);
