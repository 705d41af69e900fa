/*
 * Opens parameterised queries and computes dates. AbrirConsulta reuses an open dataset when
 * ParametrosIguales finds the same values; otherwise it closes it, converts each value to its
 * parameter's type through Assign, checks for missing inputs and reopens. Year and month sums go
 * through CrearFecha, which brings months and month-end days back into range.
 */
#include "common/UGnLibre.h"
#include "platform/Exception.h"
#include "platform/SysUtils.h"
#include <cmath>

namespace {

TParams& paramsOf(TDataSet* dataSet)
{
    TParams* params = dataSet->GetParams();
    if (!params)
        throw EDatabaseError(QStringLiteral("%1: el conjunto de datos no tiene parámetros").arg(dataSet->Name()));
    return *params;
}

// Fallback of Assign for parameter types it does not list: the value's own type picks the setter.
void assignByValueType(TParam& p, const Variant& v)
{
    switch (v.type()) {
    case VarType::SmallInt:
        p.setAsSmallInt(v.toInt());
        break;
    case VarType::Integer: case VarType::ShortInt: case VarType::Byte: case VarType::Word:
    case VarType::LongWord: case VarType::UInt64:
        // Narrowed to 32 bits as the platform's integer setter does.
        p.setAsInteger(static_cast<int32_t>(static_cast<uint32_t>(v.toInt64() & 0xFFFFFFFF)));
        break;
    case VarType::Single: case VarType::Double: case VarType::Currency:
        p.setAsFloat(v.toDouble());
        break;
    case VarType::Date:
        p.setAsDateTime(v.toDate());
        break;
    case VarType::OleStr: case VarType::String: case VarType::UString:
        p.setAsString(v.toString());
        break;
    default:
        p.setValue(v);
        break;
    }
}

// The value converted to an integer with the platform's conversions (texts must be numbers).
qint64 integerOf(const Variant& v)
{
    if (v.isText())
        return StrToInt64(v.toString());
    // Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    if (v.type() == VarType::Single || v.type() == VarType::Double || v.type() == VarType::Currency)
        return std::llround(v.toDouble());
    return v.toInt64();
}

double numberOf(const Variant& v)
{
    return v.isText() ? StrToFloat(v.toString()) : v.toDouble();
}

TDateTime dateOfValue(const Variant& v)
{
    return v.isText() ? StrToDateTime(v.toString()) : v.toDate();
}

void Assign(TParam& p, const Variant& v)
{
    switch (p.DataType) {
    case TFieldType::ftString: case TFieldType::ftFixedChar:
        p.setAsString(v.toString());
        break;
    case TFieldType::ftSmallint:
        // Keeps the low 16 bits without a range error: 70000 is passed as 4464.
        p.setAsSmallInt(static_cast<int>(integerOf(v) & 0xFFFF));
        break;
    case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftLongWord:
    case TFieldType::ftShortint: case TFieldType::ftByte:
        p.setAsInteger(static_cast<int32_t>(static_cast<uint32_t>(integerOf(v) & 0xFFFFFFFF)));
        break;
    case TFieldType::ftFloat: case TFieldType::ftCurrency: case TFieldType::ftSingle:
        p.setAsFloat(numberOf(v));
        break;
    case TFieldType::ftDate:
        p.setAsDate(dateOfValue(v));
        break;
    case TFieldType::ftDateTime:
        p.setAsDateTime(dateOfValue(v));
        break;
    default:
        assignByValueType(p, v);
        break;
    }
}

bool isInput(const TParam& p)
{
    return p.ParamType == TParamType::ptInput || p.ParamType == TParamType::ptUnknown ||
           p.ParamType == TParamType::ptInputOutput;
}

}  // namespace

bool ParametrosIguales(TDataSet* dataSet, const QVector<Variant>& values)
{
    // No values, or a null among them, count as different, which makes AbrirConsulta reopen the
    // dataset.
    if (values.isEmpty())
        return false;
    TParams& params = paramsOf(dataSet);
    for (int i = 0; i < values.size(); ++i) {
        const Variant& v = values[i];
        if (v.isEmptyOrNull())
            return false;
        if (!(v == params.Items(i).Value))
            return false;
    }
    return true;
}

void AbrirConsulta(TDataSet* dataSet, const QVector<Variant>& values)
{
    if (!(dataSet->Active() && ParametrosIguales(dataSet, values))) {
        dataSet->Close();
        TParams& params = paramsOf(dataSet);
        for (int i = 0; i < values.size(); ++i) {
            // A null leaves the parameter as it is; the check below throws if an input still holds
            // no value.
            if (values[i].isEmptyOrNull())
                continue;
            Assign(params.Items(i), values[i]);
        }
        // Runs over all parameters, not just those given a value, so an input that a short list
        // left null stops here, before Open.
        for (int i = 0; i < params.Count(); ++i) {
            const TParam& p = params.Items(i);
            if (isInput(p) && p.IsNull())
                throw Exception(QStringLiteral("No se ha asignado el parámetro %1 de la consulta %2").arg(i + 1).arg(dataSet->Name()));
        }
        dataSet->Open();
    }
    // Done for a reused dataset too, whose cursor may stand on a later row.
    if (dataSet->Active() && !dataSet->IsEmpty())
        dataSet->First();
}

bool EsBisiesto(int16_t year)
{
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

TDateTime CrearFecha(int16_t year, int16_t month, int16_t day)
{
    const int direction = month > 0 ? 1 : -1;
    int y = year, m = month, d = day;
    // Each turn trades 12 months for one year: month 14 of 2023 becomes February 2024, month 0
    // becomes December 2022. The direction can stay fixed because a step of 12 cannot jump over
    // the range 1 to 12.
    while (m < 1 || m > 12) {
        y = static_cast<int16_t>(y + direction);
        m = static_cast<int16_t>(m - 12 * direction);
    }
    if (m == 2 && d >= 29 && d <= 31)
        d = EsBisiesto(static_cast<int16_t>(y)) ? 29 : 28;
    else if ((m == 4 || m == 6 || m == 9 || m == 11) && d == 31)
        d = 30;
    return EncodeDate(y, m, d);
}

TDateTime SumaAFecha(TDateTime date, int16_t count, QChar unit, bool nextDay)
{
    // The extra day comes before the unit, which matters at month ends: 31 January 2023 plus one
    // month gives 28 February, but 1 March with nextDay.
    if (nextDay)
        date += 1;
    const QChar u = (unit >= u'a' && unit <= u'z') ? QChar(unit.unicode() - 32) : unit;
    int y = 0, m = 0, d = 0;
    switch (u.unicode()) {
    case u'A': case u'Y':
        DecodeDate(date, y, m, d);
        // Clamping turns 29 February 2024 plus one year into 28 February 2025. Years and months
        // are rebuilt from the date alone, while weeks and days are added to the value as it
        // stands.
        return CrearFecha(static_cast<int16_t>(y + count), static_cast<int16_t>(m), static_cast<int16_t>(d));
    case u'M':
        DecodeDate(date, y, m, d);
        return CrearFecha(static_cast<int16_t>(y), static_cast<int16_t>(m + count), static_cast<int16_t>(d));
    case u'S':
        return date + 7.0 * count;
    case u'D':
        return date + count;
    default:
        throw Exception(QStringLiteral("Unidad de Tiempo inválida para la función SumaAFecha"));
    }
}

TDateTime PrimerDiaMes(TDateTime date)
{
    int y = 0, m = 0, d = 0;
    DecodeDate(date, y, m, d);
    return EncodeDate(y, m, 1);
}

TDateTime UltimoDiaMes(TDateTime date)
{
    // Without the clamping, 31 January plus a month could not give a February date to step back
    // from.
    return PrimerDiaMes(SumaAFecha(date, 1, u'M', false)) - 1;
}
