// Reports resolve their fonts to the project's own, whatever else the machine has installed.

#include "engine/Fonts.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QRawFont>
#include <QSet>

#include <gtest/gtest.h>

using namespace rpt;

// The test entry loaded the configuration: Qt knows the families of fonts-liberation and
// fonts-dejavu-core and no other (fonts-urw-base35, Carlito, Noto... stay out), besides Qt's
// names for the generic families.
TEST(Fonts, QtSeesOnlyTheProjectsFamilies)
{
    const QSet<QString> ours{"Liberation Sans", "Liberation Sans Narrow", "Liberation Serif", "Liberation Mono",
                             "DejaVu Sans",     "DejaVu Sans Mono",       "DejaVu Serif",
                             "Sans Serif",      "Serif",                  "Monospace"};
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    for (const QString& family : families)
        EXPECT_TRUE(ours.contains(family)) << family.toStdString();
    EXPECT_TRUE(families.contains(QStringLiteral("Liberation Sans")));
}

// What a template names, the file it paints with: the face of the same metrics, the style
// asked for, or the regular face made oblique where the family has no italic.
TEST(Fonts, TemplateFontsResolveToTheProjectsFiles)
{
    const QString liberation = QStringLiteral("/usr/share/fonts/truetype/liberation/");
    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu/");
    const struct { const char* family; bool bold, italic; QString file; bool oblique; } cases[] = {
        {"Arial", false, false, liberation + "LiberationSans-Regular.ttf", false},
        {"Arial", true, false, liberation + "LiberationSans-Bold.ttf", false},
        {"Arial", false, true, liberation + "LiberationSans-Italic.ttf", false},
        {"Arial", true, true, liberation + "LiberationSans-BoldItalic.ttf", false},
        {"Times New Roman", true, true, liberation + "LiberationSerif-BoldItalic.ttf", false},
        {"Courier New", false, false, liberation + "LiberationMono-Regular.ttf", false},
        // Families the project has no face for (other machines have them) fall on DejaVu Sans.
        {"Calibri", false, false, dejavu + "DejaVuSans.ttf", false},
        {"Nimbus Sans", false, false, dejavu + "DejaVuSans.ttf", false},
        {"DejaVu Sans", false, true, dejavu + "DejaVuSans.ttf", true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.family) + (c.bold ? " bold" : "") + (c.italic ? " italic" : "");
        QFont font(QString::fromLatin1(c.family), 10);
        font.setBold(c.bold);
        font.setItalic(c.italic);
        const FontFile f = fontFile(font);
        EXPECT_EQ(f.path, c.file) << what;
        EXPECT_EQ(f.oblique, c.oblique) << what;
        EXPECT_FALSE(f.embolden) << what;
        // The face Qt paints with is the one in that file (its header holds the file's dates
        // and checksum).
        const QRawFont painted = QRawFont::fromFont(font);
        const QRawFont file(f.path, 10);
        ASSERT_TRUE(file.isValid()) << what;
        EXPECT_EQ(painted.fontTable("head"), file.fontTable("head")) << what;
        EXPECT_EQ(painted.styleName(), file.styleName()) << what;
    }
}
