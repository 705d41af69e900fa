/*
 * Converts stored template settings into Qt fonts and page geometry, and keeps a memo's text in
 * step with the value behind it.
 */
#include "engine/ReportObjects.h"

#include <QHashFunctions>

namespace rpt {

QFont FontInfo::toQFont() const
{
    QFont f(family);
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    f.setItalic(italic);
    f.setUnderline(underline);
    // Unhinted outlines keep text widths the same on screen, printer, PDF and images.
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferOutline);
    return f;
}

void Memo::setText(const QString& text)
{
    QString t = text;
    // CRLF goes first: with lone CRs replaced before it, "a\r\nb" would give three lines instead
    // of two.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_lines = t.split(QLatin1Char('\n'));
    m_valueFormat = {};
    m_value = 0;
    m_derivation = 0;
}

void Memo::setText(const QString& text, double value, const ValueFormat& format)
{
    // Must come first, as it clears value, format and derivation; setDerivation therefore belongs
    // after the text.
    setText(text);
    m_valueFormat = format;
    m_value = value;
}

size_t qHash(const ValueFormat& f, size_t seed)
{
    // Covers the same fields operator== compares, so equal formats hash alike.
    return qHashMulti(seed, int(f.kind), int(f.decimals), f.grouped, f.prefix, f.suffix, f.pattern);
}

QString Band::kindName(Kind kind)
{
    switch (kind) {
    case Kind::PageHeader: return QStringLiteral("pageHeader");
    case Kind::PageFooter: return QStringLiteral("pageFooter");
    case Kind::Header: return QStringLiteral("header");
    case Kind::GroupHeader: return QStringLiteral("groupHeader");
    case Kind::MasterData: return QStringLiteral("masterData");
    case Kind::Child: return QStringLiteral("child");
    }
    return {};
}

QSizeF Page::sizeUnits() const
{
    QSizeF s(paperWidthMm * UnitsPerMm, paperHeightMm * UnitsPerMm);
    // Default paper, 210 x 297 mm, gives about 794 x 1123 units, and landscape swaps them.
    return landscape ? s.transposed() : s;
}

QRectF Page::contentRectUnits() const
{
    const QSizeF s = sizeUnits();
    // Margins stay with their named sides in landscape; sizeUnits has already turned the sheet.
    return QRectF(QPointF(leftMarginMm * UnitsPerMm, topMarginMm * UnitsPerMm),
                  QPointF(s.width() - rightMarginMm * UnitsPerMm, s.height() - bottomMarginMm * UnitsPerMm));
}

} // namespace rpt
