#include "engine/Fonts.h"

#include "FontConfiguration.h"

#include <QFile>
#include <QFontInfo>

#include <fontconfig/fontconfig.h>

namespace rpt {

namespace {

// The face every template names (as Arial): without it the configuration is of no use.
bool hasLiberationSans(FcConfig* config)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("Liberation Sans"));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern, objects);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

QString load()
{
    FcConfig* config = FcConfigCreate();
    if (!config)
        return QStringLiteral("no se pudo crear la configuración de fuentes");
    if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontConfiguration), FcTrue) ||
        !FcConfigBuildFonts(config)) {
        FcConfigDestroy(config);
        return QStringLiteral("no se pudo leer la configuración de fuentes del programa");
    }
    // Pages drawn with whatever the machine has beat pages with no text at all.
    if (!hasLiberationSans(config)) {
        FcConfigDestroy(config);
        return QStringLiteral("no está instalada la fuente Liberation Sans (paquete fonts-liberation); "
                              "el reporte sale con las fuentes de este equipo");
    }
    // No rescan: FcInitBringUptoDate (a library may call it) would put the machine's configuration
    // back once a font folder changes.
    FcConfigSetRescanInterval(config, 0);
    // The current configuration holds a reference of its own.
    const bool set = FcConfigSetCurrent(config);
    FcConfigDestroy(config);
    return set ? QString() : QStringLiteral("no se pudo usar la configuración de fuentes del programa");
}

} // namespace

QString loadFontConfiguration()
{
    static const QString error = load();
    return error;
}

FontFile fontFile(const QFont& font)
{
    // The family Qt resolved the font to (Arial's substitute, or a fallback), then the file
    // fontconfig holds for that family and style.
    const QFontInfo info(font);
    FcPattern* pattern = FcPatternCreate();
    const QByteArray family = info.family().toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.constData()));
    // Qt's weights are OpenType's.
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(info.weight()));
    FcPatternAddInteger(pattern, FC_SLANT, info.style() == QFont::StyleNormal ? FC_SLANT_ROMAN : FC_SLANT_ITALIC);
    if (font.stretch() != QFont::AnyStretch)
        FcPatternAddInteger(pattern, FC_WIDTH, font.stretch());
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FontFile f;
    if (!match)
        return f;
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        f.path = QFile::decodeName(reinterpret_cast<const char*>(path));
    FcPatternGetInteger(match, FC_INDEX, 0, &f.index);
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
        f.embolden = embolden;
    FcMatrix* matrix = nullptr;
    if (FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch)
        f.oblique = matrix->xy != 0;
    FcPatternDestroy(match);
    return f;
}

} // namespace rpt
