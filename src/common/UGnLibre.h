#pragma once
// Stateless helpers: open a parameterised dataset only when its values changed, and
// calendar arithmetic on whole units with month-end clamping.
#include "platform/Data.h"
#include "platform/Variant.h"
#include <QVector>
#include <cstdint>

// Opens the dataset with values[i] for its parameter i, unless it is open with them already;
// then moves an open, non-empty dataset to its first row.
void AbrirConsulta(TDataSet* dataSet, const QVector<Variant>& values);
bool ParametrosIguales(TDataSet* dataSet, const QVector<Variant>& values);

// Unit letters: A or Y years, M months, S weeks, D days (either case).
TDateTime SumaAFecha(TDateTime date, int16_t count, QChar unit, bool nextDay);
TDateTime CrearFecha(int16_t year, int16_t month, int16_t day);
TDateTime PrimerDiaMes(TDateTime date);
TDateTime UltimoDiaMes(TDateTime date);
bool EsBisiesto(int16_t year);
