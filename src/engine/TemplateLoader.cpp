/*
 * Reads an XML template in one forward pass into a TemplateDocument, then links and checks what
 * needs the whole file. Loader::run() hands each top-level element to a method that takes its
 * attributes through Attrs and walks its children with nextChild(). Such a method must return with
 * the reader on the end tag of its own element, or the loops of its callers lose their nesting.
 * Along the way the loader collects names, band lines and dataset references; resolve() uses the
 * last two once reading is over. The first problem throws a ReportError, so a caller gets a
 * complete document or none.
 */
#include "engine/Template.h"

#include "engine/Expression.h"
#include "engine/ReportError.h"

#include <QHash>
#include <QSet>
#include <QXmlStreamReader>
#include <cmath>

namespace rpt {

// The first match wins, so of two entries with the same alias the earlier one counts.
QString DatasetBinding::fieldFor(const QString& alias) const
{
    for (const auto& [a, field] : aliases)
        if (a.compare(alias, Qt::CaseInsensitive) == 0)
            return field;
    return alias;
}

namespace {

// Also what a template without a version attribute is taken to be.
constexpr int FormatVersion = 1;

class Loader
{
public:
    // The reader keeps a pointer to the device, which must therefore outlive the loader.
    Loader(QIODevice& device, const QString& source) : m_xml(&device), m_source(source) {}

    // Moves the document out at the end, so a loader is good for one run.
    TemplateDocument run()
    {
        if (!m_xml.readNextStartElement())
            xmlFail();
        if (m_xml.name() != QLatin1String("report"))
            fail(QStringLiteral("el elemento raíz debe ser <report> y es <%1>").arg(m_xml.name()));
        {
            Attrs a(*this);
            m_doc.name = a.text("name");
            const int version = a.integer("version", FormatVersion);
            if (version != FormatVersion)
                fail(QStringLiteral("versión de formato %1 no admitida (se admite la %2)").arg(version).arg(FormatVersion));
            a.finish();
        }
        // Sections may come in any order: a page can name a dataset or a procedure declared
        // further down. That is why such references are not checked until resolve().
        while (nextChild()) {
            const auto n = m_xml.name();
            if (n == QLatin1String("settings")) settings();
            else if (n == QLatin1String("datasets")) datasets();
            else if (n == QLatin1String("variables")) variables();
            else if (n == QLatin1String("script")) script();
            else if (n == QLatin1String("dataPage")) dataPage();
            else if (n == QLatin1String("page")) page();
            else if (n == QLatin1String("exports")) exports();
            else unknownElement();
        }
        if (m_xml.hasError())
            xmlFail();
        // No line is given, since the lack of a page belongs to the file as a whole.
        if (m_doc.pages.empty())
            throw ReportError(QStringLiteral("%1: la plantilla no tiene ninguna página").arg(m_source));
        resolve();
        return std::move(m_doc);
    }

private:
    // For checks made after the reader has moved on; the caller supplies the line it saved
    // earlier. fail() uses the line where the reader stands now.
    [[noreturn]] void failAt(qint64 line, const QString& what) const
    {
        throw ReportError(QStringLiteral("%1:%2: %3").arg(m_source).arg(line).arg(what));
    }
    [[noreturn]] void fail(const QString& what) const { failAt(m_xml.lineNumber(), what); }
    // Callers also come here when the input ran out without the reader reporting an error; both
    // cases are told as a truncated file.
    [[noreturn]] void xmlFail() const
    {
        if (m_xml.error() == QXmlStreamReader::PrematureEndOfDocumentError || !m_xml.hasError())
            fail(QStringLiteral("el archivo termina antes de tiempo (¿está truncado?)"));
        fail(QStringLiteral("XML mal formado: %1").arg(m_xml.errorString()));
    }
    // The enclosing element comes from m_parents, which the methods with children push to and pop
    // from by hand, as the reader offers only the current name.
    [[noreturn]] void unknownElement() const
    {
        fail(QStringLiteral("elemento <%1> desconocido dentro de <%2>").arg(m_xml.name(), m_parents.isEmpty() ? QString() : m_parents.last()));
    }

    // Moves to the next child element of the current one; false at its end tag.
    bool nextChild()
    {
        // The caller must have consumed the previous child up to its end tag; otherwise that tag
        // would be taken for the parent's and the loop would stop early. Comments and blank text
        // match none of the tests and lead to another turn.
        for (;;) {
            const auto t = m_xml.readNext();
            if (t == QXmlStreamReader::StartElement)
                return true;
            if (t == QXmlStreamReader::EndElement)
                return false;
            if (t == QXmlStreamReader::Characters && !m_xml.isWhitespace())
                fail(QStringLiteral("texto \"%1\" fuera de lugar").arg(m_xml.text().trimmed()));
            // Ends the loop on broken or exhausted input, where further reads would bring no new
            // element.
            if (t == QXmlStreamReader::Invalid || m_xml.atEnd())
                xmlFail();
        }
    }

    // Needed even for elements that are normally empty: besides refusing children, it moves the
    // reader from the start tag to the end tag, where the caller's nextChild() must find it.
    void noChildren()
    {
        if (nextChild())
            unknownElement();
    }

    // Reads the attributes of the current element; finish() refuses any it did not ask for.
    class Attrs
    {
    public:
        // Must be built while the reader is on the start tag. Attributes and name are copied, so
        // they stay usable once the reader moves on.
        explicit Attrs(Loader& l) : m_l(l), m_attrs(l.m_xml.attributes()), m_element(l.m_xml.name().toString()) {}

        bool has(const char* n) const { return m_attrs.hasAttribute(QLatin1String(n)); }

        QString text(const char* n, const QString& fallback = {}, bool required = false)
        {
            // Marked before the presence test: finish() needs to know which names the element
            // understands, whether or not they were given.
            m_used.insert(QLatin1String(n));
            if (!has(n)) {
                if (required)
                    m_l.fail(QStringLiteral("<%1> necesita el atributo %2").arg(m_element, QLatin1String(n)));
                return fallback;
            }
            // An attribute that is present but empty counts as given, even when required;
            // registerName() is what refuses an empty name.
            return m_attrs.value(QLatin1String(n)).toString();
        }
        QString required(const char* n) { return text(n, {}, true); }

        // The fallback is returned unchecked. With required set, a missing attribute goes on to
        // text(), which throws.
        qreal real(const char* n, qreal fallback, bool required = false)
        {
            if (!has(n) && !required) {
                m_used.insert(QLatin1String(n));
                return fallback;
            }
            const QString s = text(n, {}, required);
            bool ok = false;
            const double v = s.toDouble(&ok);
            if (!ok || !std::isfinite(v) || std::fabs(v) > 1e6)
                m_l.fail(QStringLiteral("atributo %1=\"%2\": se esperaba un número").arg(QLatin1String(n), s));
            return v;
        }
        // Zero passes, so callers that need a positive size test it themselves, as page() does for
        // the paper.
        qreal length(const char* n, qreal fallback, bool required = false)
        {
            const qreal v = real(n, fallback, required);
            if (v < 0)
                m_l.fail(QStringLiteral("atributo %1=\"%2\": no puede ser negativo").arg(QLatin1String(n)).arg(v));
            return v;
        }
        int integer(const char* n, int fallback)
        {
            if (!has(n)) {
                m_used.insert(QLatin1String(n));
                return fallback;
            }
            const QString s = text(n);
            bool ok = false;
            // Fails for fractions such as "1.5" and for values that do not fit an int.
            const int v = s.toInt(&ok);
            if (!ok)
                m_l.fail(QStringLiteral("atributo %1=\"%2\": se esperaba un número entero").arg(QLatin1String(n), s));
            return v;
        }
        bool boolean(const char* n, bool fallback)
        {
            if (!has(n)) {
                m_used.insert(QLatin1String(n));
                return fallback;
            }
            const QString s = text(n);
            // Exact, lower-case words only: "True" and "1" are refused.
            if (s == QLatin1String("true")) return true;
            if (s == QLatin1String("false")) return false;
            m_l.fail(QStringLiteral("atributo %1=\"%2\": se esperaba true o false").arg(QLatin1String(n), s));
        }
        // Options are matched with case. Names pile up only while nothing matches, so by the time
        // the error is raised the list holds the full set of accepted words.
        template <typename E>
        E choice(const char* n, E fallback, std::initializer_list<std::pair<const char*, E>> options)
        {
            if (!has(n)) {
                m_used.insert(QLatin1String(n));
                return fallback;
            }
            const QString s = text(n);
            QStringList names;
            for (const auto& [name, value] : options) {
                if (s == QLatin1String(name))
                    return value;
                names.append(QLatin1String(name));
            }
            m_l.fail(QStringLiteral("atributo %1=\"%2\": se esperaba %3").arg(QLatin1String(n), s, names.join(QStringLiteral(", "))));
        }
        // Decimal integers are the designer's BGR values (15000804 is RGB 228,228,228); names and
        // #RRGGBB as Qt reads them; "none" is no colour.
        QColor color(const char* n, const QColor& fallback = {})
        {
            if (!has(n)) {
                m_used.insert(QLatin1String(n));
                return fallback;
            }
            const QString s = text(n).trimmed();
            // An invalid QColor stands for no colour, which differs from the fallback for a
            // missing attribute.
            if (s == QLatin1String("none"))
                return {};
            bool ok = false;
            // Numbers are tried before names. The lowest byte is red: 255 gives RGB 255,0,0 and
            // 16711680 (0xFF0000) gives RGB 0,0,255. "#FF0000" does not parse as a decimal number
            // and goes on to Qt, where it is red.
            const qlonglong v = s.toLongLong(&ok);
            if (ok) {
                if (v < 0 || v > 0xFFFFFF)
                    m_l.fail(QStringLiteral("atributo %1=\"%2\": color fuera de rango").arg(QLatin1String(n), s));
                return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
            }
            const QColor c = QColor::fromString(s);
            if (!c.isValid())
                m_l.fail(QStringLiteral("atributo %1=\"%2\": color desconocido").arg(QLatin1String(n), s));
            return c;
        }
        // "all", "none" or side names separated by blanks.
        int frameSides(const char* n)
        {
            // Sides add up: "left bottom" sets two flags, while "none" adds nothing and does not
            // clear the others. A missing attribute gives 0, no frame.
            const QString s = text(n);
            int sides = 0;
            for (const QString& part : s.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                if (part == QLatin1String("all")) sides |= FrameAll;
                else if (part == QLatin1String("left")) sides |= FrameLeft;
                else if (part == QLatin1String("top")) sides |= FrameTop;
                else if (part == QLatin1String("right")) sides |= FrameRight;
                else if (part == QLatin1String("bottom")) sides |= FrameBottom;
                else if (part != QLatin1String("none"))
                    m_l.fail(QStringLiteral("atributo %1=\"%2\": se esperaba all, none, left, top, right o bottom").arg(QLatin1String(n), s));
            }
            return sides;
        }
        // Attributes kept as they are (export settings).
        QVariantMap rest()
        {
            // Takes what has not been asked for yet, so the attributes with a meaning of their own
            // must be read first. Marking the names as used lets a later finish() pass.
            QVariantMap m;
            for (const auto& a : m_attrs) {
                const QString name = a.name().toString();
                if (!m_used.contains(name)) {
                    m.insert(name, a.value().toString());
                    m_used.insert(name);
                }
            }
            return m;
        }
        // Call it after the last getter. A misspelled attribute, say "widht", is caught here
        // instead of silently leaving the default in force.
        void finish()
        {
            for (const auto& a : m_attrs)
                if (!m_used.contains(a.name().toString()))
                    m_l.fail(QStringLiteral("atributo %1 desconocido en <%2>").arg(a.name(), m_element));
        }

    private:
        Loader& m_l;
        QXmlStreamAttributes m_attrs;
        QString m_element;
        QSet<QString> m_used;
    };

    // Datasets, the data page, pages, bands, memos, pictures and exports share this one set of
    // names, compared without case: a band "Total" and a memo "TOTAL" cannot coexist. Variables
    // are not registered here; they have their own check and may contain blanks.
    void registerName(const QString& name)
    {
        if (name.isEmpty())
            fail(QStringLiteral("<%1> necesita un nombre (name)").arg(m_xml.name()));
        for (QChar c : name)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
                fail(QStringLiteral("el nombre \"%1\" solo puede tener letras, cifras y '_'").arg(name));
        if (m_names.contains(name.toLower()))
            fail(QStringLiteral("el nombre %1 ya existe en la plantilla").arg(name));
        m_names.insert(name.toLower());
    }

    // The parsed expressions are thrown away; parsing them here makes a syntax error show up on
    // loading, with the template's line and the owner's name, instead of in the middle of a run.
    void checkText(const QString& text, const QString& owner)
    {
        try {
            for (const TextPart& part : splitBrackets(text))
                if (part.expression)
                    parseExpression(part.text);
        } catch (const ReportError& e) {
            fail(QStringLiteral("%1: %2").arg(owner, e.message()));
        }
    }

    void settings()
    {
        Attrs a(*this);
        ReportSettings& s = m_doc.settings;
        s.title = a.text("title");
        // Passing the current value as the fallback keeps the default set in ReportSettings when
        // the attribute is missing.
        s.scriptLanguage = a.text("scriptLanguage", s.scriptLanguage);
        s.previewZoom = a.real("previewZoom", s.previewZoom);
        // Zero is excluded, 10 is allowed.
        if (s.previewZoom <= 0 || s.previewZoom > 10)
            fail(QStringLiteral("previewZoom debe estar entre 0 y 10"));
        s.previewAllowEdit = a.boolean("previewAllowEdit", s.previewAllowEdit);
        s.previewButtons = a.text("previewButtons").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        s.printer = a.text("printer");
        s.dotMatrix = a.boolean("dotMatrix", false);
        s.onGetValue = a.text("onGetValue");
        s.onUserFunction = a.text("onUserFunction");
        s.styles = a.text("styles");
        a.finish();
        noChildren();
    }

    void datasets()
    {
        m_parents.append(QStringLiteral("datasets"));
        while (nextChild()) {
            if (m_xml.name() != QLatin1String("dataset"))
                unknownElement();
            DatasetBinding b;
            Attrs a(*this);
            b.name = a.required("name");
            registerName(b.name);
            // Defaults cascade: without userName the name serves, and without description the user
            // name does.
            b.userName = a.text("userName", b.name);
            b.description = a.text("description", b.userName);
            b.closeDataSource = a.boolean("closeDataSource", false);
            b.bcdToCurrency = a.boolean("bcdToCurrency", false);
            a.finish();
            // The new binding is appended only after its fields are read, so this loop meets
            // earlier ones and never compares b with itself.
            for (const DatasetBinding& other : m_doc.datasets)
                if (other.userName.compare(b.userName, Qt::CaseInsensitive) == 0)
                    fail(QStringLiteral("el nombre de usuario %1 ya lo usa el conjunto %2").arg(b.userName, other.name));
            m_parents.append(QStringLiteral("dataset"));
            while (nextChild()) {
                if (m_xml.name() != QLatin1String("field"))
                    unknownElement();
                Attrs f(*this);
                const QString field = f.required("name");
                // A field without an alias is listed under its own name.
                b.aliases.append({f.text("alias", field), field});
                f.finish();
                noChildren();
            }
            m_parents.removeLast();
            m_doc.datasets.append(b);
        }
        m_parents.removeLast();
    }

    void variable(const QString& category)
    {
        Attrs a(*this);
        VariableDef v;
        v.name = a.required("name");
        v.category = category;
        // Keeps two cases apart: value="" gives an empty text, while a missing attribute leaves
        // the QVariant null.
        if (a.has("value"))
            v.value = a.text("value");
        a.finish();
        // Leading blanks are refused in names, though a category may have one and is stored as
        // written.
        if (v.name.trimmed().isEmpty() || v.name.startsWith(QLatin1Char(' ')))
            fail(QStringLiteral("nombre de variable \"%1\" no válido").arg(v.name));
        for (const VariableDef& other : m_doc.variables)
            if (other.name.compare(v.name, Qt::CaseInsensitive) == 0)
                fail(QStringLiteral("la variable %1 ya existe").arg(v.name));
        m_doc.variables.append(v);
        noChildren();
    }

    // Variables may stand directly here, with an empty category, or one level down inside a
    // category; categories do not nest.
    void variables()
    {
        m_parents.append(QStringLiteral("variables"));
        while (nextChild()) {
            if (m_xml.name() == QLatin1String("variable")) {
                variable({});
            } else if (m_xml.name() == QLatin1String("category")) {
                Attrs a(*this);
                const QString cat = a.required("name");
                a.finish();
                m_parents.append(QStringLiteral("category"));
                while (nextChild()) {
                    if (m_xml.name() != QLatin1String("variable"))
                        unknownElement();
                    variable(cat);
                }
                m_parents.removeLast();
            } else {
                unknownElement();
            }
        }
        m_parents.removeLast();
    }

    void script()
    {
        Attrs a(*this);
        a.finish();
        const int line = int(m_xml.lineNumber());
        // Leaves the reader on the end tag, so noChildren() must not follow; it would read on into
        // the next element.
        m_doc.scriptText = m_xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_xml.hasError())
            xmlFail();
        m_doc.script = Script::parse(m_doc.scriptText, m_source, line);
    }

    void dataPage()
    {
        Attrs a(*this);
        // The name is checked and reserved but not stored; only the size goes into the document.
        registerName(a.required("name"));
        m_doc.dataPageSize = QSizeF(a.length("width", 1000), a.length("height", 1000));
        a.finish();
        noChildren();
    }

    // The attributes that bands, memos and pictures have in common. The caller still has to call
    // finish() after reading its own.
    void readFrame(Attrs& a, View& v)
    {
        v.fill = a.color("color");
        v.frame.sides = a.frameSides("frame");
        v.frame.width = a.length("frameWidth", 1);
        v.frame.color = a.color("frameColor", Qt::black);
        v.visible = a.boolean("visible", true);
    }

    // All four attributes are required. Left and top may be negative; width and height may not.
    QRectF readRect(Attrs& a)
    {
        return QRectF(a.real("left", 0, true), a.real("top", 0, true), a.length("width", 0, true), a.length("height", 0, true));
    }

    void page()
    {
        // Owned here until it is moved into the document, so an error in one of its bands releases
        // the page.
        auto page = std::make_unique<Page>();
        {
            Attrs a(*this);
            page->setObjectName(a.required("name"));
            registerName(page->objectName());
            page->paperWidthMm = a.length("paperWidth", 0, true);
            page->paperHeightMm = a.length("paperHeight", 0, true);
            page->paperSize = a.integer("paperSize", 256);
            page->landscape = a.choice("orientation", false, {{"portrait", false}, {"landscape", true}});
            page->leftMarginMm = a.length("leftMargin", 10);
            page->topMarginMm = a.length("topMargin", 10);
            page->rightMarginMm = a.length("rightMargin", 10);
            page->bottomMarginMm = a.length("bottomMargin", 10);
            a.finish();
            const QRectF content = page->contentRectUnits();
            // Zero sizes get past length(), so they are tested here. With the default margins of
            // 10 on each side, a paper 20 mm wide leaves nothing and is refused.
            if (page->paperWidthMm <= 0 || page->paperHeightMm <= 0 || content.width() <= 0 || content.height() <= 0)
                fail(QStringLiteral("la página %1 no deja espacio entre sus márgenes").arg(page->objectName()));
        }
        m_parents.append(QStringLiteral("page"));
        while (nextChild()) {
            if (m_xml.name() != QLatin1String("band"))
                unknownElement();
            band(*page);
        }
        m_parents.removeLast();
        m_doc.pages.push_back(std::move(page));
    }

    void band(Page& page)
    {
        using K = Band::Kind;
        // The constructor ties the band to its page: nothing here adds it to a list, yet resolve()
        // gets it back from page.bands().
        auto* band = new Band(&page);
        const qint64 line = m_xml.lineNumber();
        // Kept for resolve(), which reports faults when the reader has already passed the band.
        m_lines.insert(band, line);
        {
            Attrs a(*this);
            band->setObjectName(a.required("name"));
            registerName(band->objectName());
            band->kind = a.choice("kind", K::MasterData,
                                  {{"pageHeader", K::PageHeader}, {"pageFooter", K::PageFooter}, {"header", K::Header},
                                   {"groupHeader", K::GroupHeader}, {"masterData", K::MasterData}, {"child", K::Child}});
            // The fallback above only satisfies choice(); a band without a kind is still an error.
            if (!a.has("kind"))
                fail(QStringLiteral("<band> necesita el atributo kind"));
            // Bands start at the left edge of the content area and take its full width, so the
            // page's paper and margins must be known before its bands are read.
            band->rect = QRectF(0, a.real("top", 0), page.contentRectUnits().width(), a.length("height", 0, true));
            band->stretch = a.boolean("stretch", false);
            readFrame(a, *band);
            band->onBeforePrint = a.text("onBeforePrint");
            band->childName = a.text("child");
            // Dataset and rowCount are asked for only on this kind, so finish() refuses them on
            // others; condition works the same way for group headers. One of the two is enough to
            // say how many rows to print.
            if (band->kind == K::MasterData) {
                band->dataset = a.text("dataset");
                band->rowCount = a.integer("rowCount", 0);
                if (band->rowCount < 0)
                    fail(QStringLiteral("rowCount no puede ser negativo"));
                if (band->dataset.isEmpty() && band->rowCount == 0)
                    fail(QStringLiteral("la banda %1 necesita dataset o rowCount").arg(band->objectName()));
            }
            if (band->kind == K::GroupHeader) {
                band->condition = a.required("condition");
                // Only the copy being checked loses its brackets: "[A]" is parsed as "A", while
                // band->condition keeps the text as written.
                QString c = band->condition.trimmed();
                if (c.startsWith(QLatin1Char('[')) && c.endsWith(QLatin1Char(']')))
                    c = c.mid(1, c.size() - 2);
                try {
                    parseExpression(c);
                } catch (const ReportError& e) {
                    // Thrown again through fail() to add the source and line, which the expression
                    // parser does not know.
                    fail(e.message());
                }
            }
            if ((band->kind == K::PageHeader || band->kind == K::PageFooter) && !band->childName.isEmpty())
                fail(QStringLiteral("las bandas de página no tienen banda hija"));
            a.finish();
        }
        m_parents.append(QStringLiteral("band"));
        while (nextChild()) {
            const auto n = m_xml.name();
            if (n == QLatin1String("memo") || n == QLatin1String("sysMemo"))
                memo(*band, n == QLatin1String("sysMemo"));
            else if (n == QLatin1String("picture"))
                picture(*band);
            else
                unknownElement();
        }
        m_parents.removeLast();
    }

    void memo(Band& band, bool system)
    {
        auto* m = new Memo(&band);
        Attrs a(*this);
        m->setObjectName(a.required("name"));
        registerName(m->objectName());
        m->systemMemo = system;
        m->rect = readRect(a);
        readFrame(a, *m);
        m->setText(a.text("text"));
        m->font.family = a.text("font", m->font.family);
        m->font.pointSize = a.real("fontSize", m->font.pointSize);
        if (m->font.pointSize <= 0 || m->font.pointSize > 500)
            fail(QStringLiteral("fontSize fuera de rango"));
        // Words add up, so "bold italic" sets both; "regular" is accepted and changes nothing.
        for (const QString& style : a.text("fontStyle").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (style == QLatin1String("bold")) m->font.bold = true;
            else if (style == QLatin1String("italic")) m->font.italic = true;
            else if (style == QLatin1String("underline")) m->font.underline = true;
            else if (style != QLatin1String("regular"))
                fail(QStringLiteral("fontStyle \"%1\": se esperaba regular, bold, italic o underline").arg(style));
        }
        m->font.color = a.color("fontColor", Qt::black);
        // fontColor="none" gives an invalid colour, which text cannot be drawn with sensibly, so
        // it becomes black.
        if (!m->font.color.isValid())
            m->font.color = Qt::black;
        const Qt::Alignment h = a.choice("hAlign", Qt::AlignLeft, {{"left", Qt::AlignLeft}, {"right", Qt::AlignRight},
                                                                   {"center", Qt::AlignHCenter}, {"justify", Qt::AlignJustify}});
        const Qt::Alignment v = a.choice("vAlign", Qt::AlignTop, {{"top", Qt::AlignTop}, {"center", Qt::AlignVCenter},
                                                                  {"bottom", Qt::AlignBottom}});
        m->alignment = h | v;
        m->wordWrap = a.boolean("wordWrap", true);
        m->allowExpressions = a.boolean("allowExpressions", true);
        m->stretch = a.choice("stretch", Memo::Stretch::None, {{"none", Memo::Stretch::None}, {"grow", Memo::Stretch::Grow}});
        m->shift = a.choice("shift", Memo::Shift::Never, {{"never", Memo::Shift::Never}, {"always", Memo::Shift::Always},
                                                         {"overlapped", Memo::Shift::WhenOverlapped}});
        m->format.format = a.text("displayFormat");
        // The default depends on displayFormat, which must be read first: a format without a kind
        // is numeric, and no format means no conversion.
        m->format.kind = a.choice("formatKind", m->format.format.isEmpty() ? DisplayFormat::None : DisplayFormat::Numeric,
                                  {{"numeric", DisplayFormat::Numeric}, {"date", DisplayFormat::Date},
                                   {"time", DisplayFormat::Time}, {"none", DisplayFormat::None}});
        m->gapX = a.length("gapX", m->gapX);
        m->gapY = a.length("gapY", m->gapY);
        a.finish();
        // With expressions turned off brackets are ordinary characters, so a text such as "[a +"
        // must not be refused.
        if (m->allowExpressions)
            checkText(m->text(), m->objectName());
        noChildren();
    }

    void picture(Band& band)
    {
        auto* p = new Picture(&band);
        Attrs a(*this);
        p->setObjectName(a.required("name"));
        registerName(p->objectName());
        p->rect = readRect(a);
        readFrame(a, *p);
        p->dataset = a.text("dataset");
        p->field = a.text("field");
        // True when exactly one of the two is given. Neither is fine: such a picture is simply not
        // bound to data.
        if (p->dataset.isEmpty() != p->field.isEmpty())
            fail(QStringLiteral("la imagen %1 necesita dataset y field juntos").arg(p->objectName()));
        p->keepAspect = a.boolean("keepAspect", true);
        p->center = a.boolean("center", true);
        p->stretch = a.boolean("stretch", true);
        p->transparent = a.boolean("transparent", false);
        p->quality = a.choice("quality", QStringLiteral("normal"), {{"normal", QStringLiteral("normal")}, {"high", QStringLiteral("high")}});
        a.finish();
        // Only noted, with its line, because <datasets> may come later in the file.
        if (!p->dataset.isEmpty())
            m_datasetRefs.append({p->dataset, m_xml.lineNumber()});
        noChildren();
    }

    void exports()
    {
        m_parents.append(QStringLiteral("exports"));
        while (nextChild()) {
            if (m_xml.name() != QLatin1String("export"))
                unknownElement();
            Attrs a(*this);
            const QString name = a.required("name");
            registerName(name);
            QStringList kinds;
            // Collected just for the message below, so it lists the kinds the program really
            // offers.
            for (const ExportFormat& format : ExportFilter::formats())
                kinds.append(format.kind);
            const QString kind = a.text("kind");
            std::unique_ptr<ExportFilter> f = kind.isEmpty() ? nullptr : ExportFilter::create(kind);
            if (!f)
                fail(QStringLiteral("<export> necesita el atributo kind (%1)").arg(kinds.join(QStringLiteral(", "))));
            f->setObjectName(name);
            // Name and kind have been read by now, so the rest are the filter's own settings. They
            // are taken without judging them, which leaves finish() nothing to refuse;
            // applySettings() needs them in place first.
            f->settings = a.rest();
            f->applySettings();
            m_doc.exports.push_back(std::move(f));
            noChildren();
        }
        m_parents.removeLast();
    }

    // A dataset can be referred to by its name or its user name. The pointer is valid only while
    // m_doc.datasets does not change; null means undeclared.
    const DatasetBinding* binding(const QString& name) const
    {
        for (const DatasetBinding& b : m_doc.datasets)
            if (b.name.compare(name, Qt::CaseInsensitive) == 0 || b.userName.compare(name, Qt::CaseInsensitive) == 0)
                return &b;
        return nullptr;
    }

    // Checks that need the whole file: child chains, band order, events, dataset names.
    void resolve()
    {
        using K = Band::Kind;
        for (const auto& [name, line] : m_datasetRefs)
            if (!binding(name))
                failAt(line, QStringLiteral("el conjunto de datos %1 no está declarado en <datasets>").arg(name));
        for (const auto& page : m_doc.pages) {
            const QList<Band*> bands = page->bands();
            // Rebuilt for each page, so a band can only have a child on its own page.
            QHash<QString, Band*> byName;
            for (Band* b : bands)
                byName.insert(b->objectName().toLower(), b);
            QSet<Band*> referenced;
            int pageHeaders = 0, pageFooters = 0;
            // Set by a header or group header and cleared by the next masterData band. Header,
            // group header, masterData passes; masterData followed by a header leaves it set and
            // fails after the loop. Other kinds in between do not matter.
            bool pendingHeader = false;
            for (Band* b : bands) {
                const qint64 line = m_lines.value(b);
                // The count goes up only when the kind matches, so the second page header brings
                // it to 2 and fails on that band's line.
                if (b->kind == K::PageHeader && ++pageHeaders > 1)
                    failAt(line, QStringLiteral("la página %1 tiene más de un encabezado de página").arg(page->objectName()));
                if (b->kind == K::PageFooter && ++pageFooters > 1)
                    failAt(line, QStringLiteral("la página %1 tiene más de un pie de página").arg(page->objectName()));
                if (b->kind == K::Header || b->kind == K::GroupHeader)
                    pendingHeader = true;
                if (b->kind == K::MasterData) {
                    pendingHeader = false;
                    if (!b->dataset.isEmpty() && !binding(b->dataset))
                        failAt(line, QStringLiteral("el conjunto de datos %1 no está declarado en <datasets>").arg(b->dataset));
                }
                // Relies on the script having been parsed, another reason to do this after the
                // whole file is read.
                if (!b->onBeforePrint.isEmpty() && !m_doc.script.procedure(b->onBeforePrint))
                    failAt(line, QStringLiteral("el procedimiento %1 no existe en el script").arg(b->onBeforePrint));
                if (!b->childName.isEmpty()) {
                    Band* c = byName.value(b->childName.toLower());
                    if (!c || c->kind != K::Child)
                        failAt(line, QStringLiteral("la banda hija %1 no existe en la página o no es de tipo child").arg(b->childName));
                    // A child band has at most one owner, so chains never merge.
                    if (referenced.contains(c))
                        failAt(line, QStringLiteral("la banda hija %1 ya pertenece a otra banda").arg(b->childName));
                    referenced.insert(c);
                    b->child = c;
                }
            }
            if (pendingHeader)
                failAt(m_xml.lineNumber(), QStringLiteral("un encabezado de la página %1 no va seguido de una banda masterData").arg(page->objectName()));
            // A second pass, since an owner may come after its child in the file: links and the
            // referenced set are complete only now.
            for (Band* b : bands) {
                if (b->kind == K::Child && !referenced.contains(b))
                    failAt(m_lines.value(b), QStringLiteral("la banda hija %1 no pertenece a ninguna banda").arg(b->objectName()));
                // A chain that comes back to itself would print for ever.
                int steps = 0;
                // A chain without repeats in a page of n bands has at most n - 1 steps, so going
                // past n proves a cycle. Two child bands that name each other are both referenced
                // and pass the check above; only this count finds them.
                for (Band* c = b->child; c; c = c->child)
                    if (++steps > int(bands.size()))
                        failAt(m_lines.value(b), QStringLiteral("las bandas hijas de %1 forman un ciclo").arg(b->objectName()));
            }
        }
    }

    QXmlStreamReader m_xml;
    QString m_source;
    TemplateDocument m_doc;
    // In lower case, for comparison without case.
    QSet<QString> m_names;
    // Names of the open elements, innermost last; it starts with the root, so unknownElement() can
    // name the parent of a top-level section.
    QStringList m_parents{QStringLiteral("report")};
    QHash<const Band*, qint64> m_lines;
    QList<QPair<QString, qint64>> m_datasetRefs;
};

} // namespace

// Without a source name, messages begin with "plantilla". The device is read from its current
// position, and opening it is left to the caller.
TemplateDocument loadTemplateDocument(QIODevice& device, const QString& sourceName)
{
    return Loader(device, sourceName.isEmpty() ? QStringLiteral("plantilla") : sourceName).run();
}

} // namespace rpt
