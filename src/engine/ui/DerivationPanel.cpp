/*
 * Shows beside the report's pages how a printed figure was obtained: its rule, the operands behind
 * it and the database question it was read from. A text chosen on a page or found by a search
 * enters through showText, which starts a new trail; following an operand's link pushes the
 * present figure on the history, and back pops it. Both routes meet in show, which sets the
 * current figure first and then builds fresh content, because the content is worked out from that
 * figure's place on the page. Each change of figure is announced with explainedTextChanged, where
 * -1, -1 means that no text is being explained.
 */
#include "engine/ui/DerivationPanel.h"

#include "engine/PreparedReport.h"
#include "engine/Report.h"
#include "engine/ReportError.h"
#include "engine/ui/DerivationRowsDialog.h"
#include "engine/ui/PreviewWindow.h"
#include "platform/SysUtils.h"

#include <QApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QShortcut>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace rpt {

namespace {

// A reference is returned, so the text is a static that outlives the call.
const QString& noDerivationsText()
{
    static const QString text = QStringLiteral("Este reporte se guardó sin la forma en que se obtuvo cada cifra: el archivo es de "
                                               "una versión anterior. Prepare el reporte de nuevo para verla.");
    return text;
}

// A value as a printed figure of that format shows it; plain figures for no format.
QString formatted(double v, const ValueFormat* f)
{
    // Without a number format, or for an infinity or NaN, decimals and grouping have no meaning
    // and the plain conversion is used.
    if (!f || f->kind != ValueFormat::Number || !std::isfinite(v))
        return FloatToStr(v);
    // The digits are made from the absolute value because the sign goes ahead of the prefix at the
    // end. QString::number writes a point whatever the locale, so it is replaced by the configured
    // separator; a negative decimals count leaves the number of decimals to FloatToStr.
    QString digits = f->decimals >= 0 ? QString::number(std::abs(v), 'f', f->decimals).replace(QLatin1Char('.'), FormatSettings.DecimalSeparator)
                                      : FloatToStr(std::abs(v));
    const qsizetype point = digits.indexOf(FormatSettings.DecimalSeparator);
    // Only the whole part is grouped; the decimals are put back untouched. When no separator was
    // found (point is -1, as with 0 decimals) all the digits are the whole part.
    if (f->grouped) {
        const QString whole = point < 0 ? digits : digits.left(point);
        digits = groupDigits(whole, FormatSettings.ThousandSeparator) + (point < 0 ? QString() : digits.mid(point));
    }
    // The sign is decided from the digits as rounded: -0.004 with two decimals gives 0.00, which
    // has no digit from 1 to 9 and so prints without a minus, while -0.006 gives 0.01 and keeps
    // it.
    const bool negative = v < 0 && digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    return (negative ? QStringLiteral("-") : QString()) + f->prefix + digits + f->suffix;
}

// One step of a rule a line: the figure, the rule in words, the rule in numbers.
QString ruleLines(const QString& rule)
{
    // Only an equals sign with a space on both sides breaks the line: "T = A + B = 3 + 4" becomes
    // three lines, "T", "= A + B" and "= 3 + 4", while "a=b" stays whole.
    return QString(rule).replace(QStringLiteral(" = "), QStringLiteral("\n= "));
}

// The muted colour is set as a palette role and not as a fixed colour, so it follows the palette
// in use.
QLabel* sectionCaption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setContentsMargins(0, 10, 0, 2);
    return label;
}

// Plain text is forced because labels, rules and questions come from the report: a "<" in one
// would otherwise let Qt take it for markup. The object name matters too, since openRows finds its
// note label by it.
QLabel* wrapped(const QString& text, QWidget* parent, const char* name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// An operand's name as its one link. A label with links takes the keyboard for itself and
// for each link in turn, and a link it has selected so takes a click as the start of a drag:
// this one is a single stop of the Tab chain, where Enter or Space follows the link.
class OperandLink : public QLabel
{
public:
    // The name is escaped because this label is rich text. Both arguments go in through one arg
    // call, so that a "%1" within the href or the name is not taken for a place to fill.
    OperandLink(const QString& href, const QString& name, QWidget* parent)
        : QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(href, name.toHtmlEscaped()), parent), m_href(href), m_name(name)
    {
        setTextFormat(Qt::RichText);
        setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && e->modifiers() == Qt::NoModifier) {
            // The slot behind this signal replaces the content this label lives in. That works
            // from inside the handler because rebuild defers the deletion, so the label still
            // exists when the emit returns.
            e->accept();
            emit linkActivated(m_href);
            return;
        }
        QLabel::keyPressEvent(e);
    }
    // Goes past QLabel's own version, which would step through the links inside the label,
    // straight to the one that moves on to the next widget.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
    void paintEvent(QPaintEvent* e) override
    {
        QLabel::paintEvent(e);
        if (!hasFocus())
            return;
        QStylePainter p(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // The frame is measured from the plain name, not from the label's HTML, with the same
        // wrapping and alignment as the label, so that it surrounds the words and not the whole
        // width of the column. One pixel is added at the left and right.
        option.rect = fontMetrics().boundingRect(contentsRect(), int(alignment()) | Qt::TextWordWrap, m_name).adjusted(-1, 0, 1, 0);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, option);
    }

private:
    QString m_href;
    QString m_name;
};

// The place of a text on its page, or a null rectangle when the position is out of range (-1
// included) or the item there is not a text. The centre of a null rectangle is the origin, so
// callers can use the result without a test.
QRectF textRect(const PreparedReport& doc, int page, int item)
{
    if (page < 0 || page >= doc.pageCount() || item < 0 || item >= int(doc.pages[page].items.size()))
        return {};
    const auto* t = std::get_if<TextItem>(&doc.pages[page].items[size_t(item)]);
    return t ? t->rect : QRectF();
}

} // namespace

DerivationPanel::DerivationPanel(PreviewWindow& window, QWidget* parent) : QWidget(parent), m_window(window)
{
    setObjectName(QStringLiteral("pnlDerivation"));
    setMinimumWidth(280);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pnlDerivationBar"));
    bar->setBackgroundRole(QPalette::Window);
    m_back = new QToolButton(bar);
    m_back->setObjectName(QStringLiteral("btnDerivationBack"));
    m_back->setIcon(QIcon::fromTheme(QStringLiteral("go-previous")));
    m_back->setText(QStringLiteral("Volver"));
    m_back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back->setAutoRaise(true);
    connect(m_back, &QToolButton::clicked, this, &DerivationPanel::back);
    auto* title = new QLabel(QStringLiteral("Cómo se obtuvo"), bar);
    title->setObjectName(QStringLiteral("lblDerivationTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* close = new QToolButton(bar);
    close->setObjectName(QStringLiteral("btnDerivationClose"));
    close->setIcon(QIcon::fromTheme(QStringLiteral("window-close")));
    if (close->icon().isNull())
        close->setText(QStringLiteral("×"));
    close->setToolTip(QStringLiteral("Cerrar (Esc)"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, &DerivationPanel::closePanel);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 2, 2, 2);
    barLayout->setSpacing(4);
    barLayout->addWidget(m_back);
    barLayout->addWidget(title, 1);
    barLayout->addWidget(close);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrDerivation"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With no sideways scrolling the content has to fit the width of the panel, which is why its
    // texts are built with word wrap.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(line);
    layout->addWidget(m_scroll, 1);

    // The window context lets the key work while the focus is in the pages and not in the panel.
    auto* backKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    backKey->setContext(Qt::WindowShortcut);
    connect(backKey, &QShortcut::activated, this, [this] {
        if (isVisible())
            back();
    });
    // From the find box too, where Enter goes to the next match.
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // The window is the parent, not this panel: a shortcut whose parent is hidden does not
        // fire, and this one has to work while the panel is still closed, since it can open it.
        auto* matchKey = new QShortcut(key, &window);
        matchKey->setContext(Qt::WindowShortcut);
        connect(matchKey, &QShortcut::activated, this, &DerivationPanel::showCurrentMatch);
    }
    // Needed for eventFilter to see the keys that reach the window.
    window.installEventFilter(this);
    updateBack();
    setVisible(false);
}

DerivationPanel::~DerivationPanel() = default;

// Decides whether showText has something to say about a text. In a document that records
// derivations only the texts that have one qualify; in one that does not, a text may pass here
// without a derivation, and showText then gives it the explanatory notice instead.
bool DerivationPanel::explains(const PreparedReport& doc, const TextItem& text)
{
    if (doc.derivation(text))
        return true;
    // A file saved before derivations were kept: its figures are the texts printed from
    // numbers; one older still kept no values either, and any text may be one.
    if (!doc.recordsDerivations())
        return text.valueFormat != 0 || doc.valueFormats().isEmpty();
    return false;
}

// The rule broken into lines when there is one; for a figure read directly, its label and the
// question that read it. A text without a derivation gives an empty string, so the older documents
// that explains accepts get no tip.
QString DerivationPanel::toolTip(const PreparedReport& doc, const TextItem& text)
{
    const Derivation* d = doc.derivation(text);
    if (!d)
        return {};
    if (d->rule.isEmpty())
        return QStringLiteral("%1:\n%2").arg(d->label, d->source.question);
    return ruleLines(d->rule);
}

// Returns false, with the panel and its history left as they were, when the position is out of
// range, is not a text or has nothing to explain. Otherwise the history is dropped, because a text
// chosen on the page starts a new trail.
bool DerivationPanel::showText(int page, int item)
{
    const PreparedReport& doc = m_window.document();
    if (page < 0 || page >= doc.pageCount() || item < 0 || item >= int(doc.pages[page].items.size()))
        return false;
    const auto* text = std::get_if<TextItem>(&doc.pages[page].items[size_t(item)]);
    if (!text || !explains(doc, *text))
        return false;
    m_history.clear();
    if (!doc.derivation(*text)) {
        showUnrecorded(page, item);
        return true;
    }
    // The content is built before the panel is opened, so it appears already filled.
    show({text->derivation, page, item});
    open();
    return true;
}

// A page below zero means there is no current match. A match that explains nothing changes
// nothing, as showText then returns early.
void DerivationPanel::showCurrentMatch()
{
    const MatchList::Match m = m_window.matches().current();
    if (m.page >= 0)
        showText(m.page, m.item);
}

// Follows an operand to its own derivation. The index is checked before the history is touched, so
// one that leads nowhere does not leave an extra step to go back through.
void DerivationPanel::showDerivation(quint32 index)
{
    if (!m_window.document().derivations().at(index))
        return;
    // The present figure is pushed before show overwrites m_current. The notice for unrecorded
    // figures has derivation 0 and is not pushed, having nothing to go back to.
    if (m_current.derivation)
        m_history.append(m_current);
    // The operand's printed place is searched for from the figure being left, so m_current must
    // still hold that one here.
    show(printedAt(index, m_current.page, m_current.item));
}

void DerivationPanel::back()
{
    if (m_history.isEmpty())
        return;
    // The entry is removed before show runs, so that the button is updated from what remains.
    // After going from A to B to C the history is A, B; going back shows B, at the place
    // remembered for it, and leaves A.
    show(m_history.takeLast());
}

void DerivationPanel::closePanel()
{
    if (!isVisible())
        return;
    // The width is kept before hiding, so that open can ask for the same one next time.
    m_width = width();
    setVisible(false);
    emit explainedTextChanged(-1, -1);
    if (QWidget* view = m_window.findChild<QWidget*>(QStringLiteral("PageView")))
        view->setFocus();
}

// Forgets the trail and the current figure together, since they hold indices into the document's
// derivations and pages. Unlike closePanel it neither keeps the width nor moves the focus, and it
// signals only if the panel was showing.
void DerivationPanel::reset()
{
    m_history.clear();
    m_current = {};
    m_shown = 0;
    if (isVisible()) {
        setVisible(false);
        emit explainedTextChanged(-1, -1);
    }
}

// The event type is tested before the cast to QKeyEvent, which is valid only for key events.
// Returning true keeps the same Escape from going on to the window; with the panel hidden the key
// passes through.
bool DerivationPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Escape that reaches the window closes the panel first, and the window only after.
    if (watched == &m_window && event->type() == QEvent::KeyPress && isVisible()
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closePanel();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void DerivationPanel::open()
{
    if (isVisible())
        return;
    // Made visible before the sizes are read, because a splitter reports a hidden pane as 0 wide.
    setVisible(true);
    // Its room is taken from the pages, the widest pane.
    auto* splitter = qobject_cast<QSplitter*>(parentWidget());
    if (!splitter)
        return;
    QList<int> sizes = splitter->sizes();
    const int me = splitter->indexOf(this);
    const auto widest = std::max_element(sizes.begin(), sizes.end());
    if (me < 0 || widest == sizes.end() || widest - sizes.begin() == me)
        return;
    // The panel asks for its last width but takes at most half of the widest pane, and never less
    // than its minimum of 280. With a last width of 400, a widest pane of 900 gives 400, while one
    // of 500 allows only 250 and so gives 280. What the panel gains the widest pane loses, so the
    // total stays the same.
    const int want = qBound(minimumWidth(), m_width, qMax(minimumWidth(), *widest / 2));
    *widest -= want - sizes[me];
    sizes[me] = want;
    splitter->setSizes(sizes);
}

// The common end of choosing a text, following a link and going back. It leaves the history alone:
// callers change it beforehand, because updateBack reads it here.
void DerivationPanel::show(const Shown& what)
{
    const Derivation* d = m_window.document().derivations().at(what.derivation);
    if (!d)
        return;
    // Set before the content is built: derivationContent reaches valueText, which looks for the
    // operands' printed places around m_current.
    m_current = what;
    m_shown = what.derivation;
    // A link followed from the keyboard leaves the keyboard in the panel, on the first link.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    rebuild(derivationContent(*d, what));
    updateBack();
    if (hadFocus) {
        QWidget* next = nullptr;
        for (QLabel* l : m_scroll->widget()->findChildren<QLabel*>())
            if (l->objectName().startsWith(QLatin1String("lnkOperand"))) {
                next = l;
                break;
            }
        // A figure without linked operands leaves the focus on the back button, or on the content
        // itself when there is no history, so that the keyboard stays in the panel.
        if (!next)
            next = m_back->isVisible() ? static_cast<QWidget*>(m_back) : m_scroll->widget();
        next->setFocus(Qt::TabFocusReason);
    }
    emit explainedTextChanged(what.page, what.item);
}

// Shows the printed text with the notice that its derivation was not kept. Derivation 0 in
// m_current marks this state and keeps it out of the history. It opens the panel itself, whereas
// show leaves that to showText.
void DerivationPanel::showUnrecorded(int page, int item)
{
    m_current = {0, page, item};
    m_shown = 0;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 10, 12, 12);
    auto* figure = wrapped(printedText(m_current), content, "lblFigureText");
    QFont big = figure->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    figure->setFont(big);
    layout->addWidget(figure);
    layout->addSpacing(8);
    layout->addWidget(wrapped(noDerivationsText(), content, "lblNoDerivations"));
    layout->addStretch(1);
    rebuild(content);
    updateBack();
    open();
    emit explainedTextChanged(page, item);
}

// takeWidget hands the old content over to the caller, which must dispose of it. The deletion is
// deferred because the link whose click or key led here may be inside it, still running its
// handler.
void DerivationPanel::rebuild(QWidget* content)
{
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    m_scroll->setWidget(content);
    // A widget given to a scroll area that is already visible stays hidden until it is shown.
    content->show();
}

// Builds the whole content for one derivation, from the label and figure down to the button for
// the records; a section with nothing to show is left out. The widget has no parent until rebuild
// gives it to the scroll area, so the caller must pass it on.
QWidget* DerivationPanel::derivationContent(const Derivation& d, const Shown& what)
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("pnlDerivationContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(2);

    auto* label = wrapped(d.label, content, "lblFigureLabel");
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    layout->addWidget(label);
    // A figure with no printed place is written by valueText. Below, a caption repeated in the
    // text is cut: with the label "Total", "Total: 35" leaves "35", while a text that is just
    // "Total:" stays, so the line is not left empty.
    QString printed = what.page >= 0 ? printedText(what) : valueText(what.derivation, d.value);
    // A memo that prints its own caption before the figure: the caption is already above.
    if (const QString caption = d.label + QLatin1Char(':'); printed.startsWith(caption) && printed.size() > caption.size())
        printed = printed.mid(caption.size()).trimmed();
    auto* figure = wrapped(printed, content, "lblFigureText");
    QFont big = figure->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    figure->setFont(big);
    layout->addWidget(figure);

    if (!d.rule.isEmpty()) {
        layout->addWidget(sectionCaption(QStringLiteral("Regla"), content));
        layout->addWidget(wrapped(ruleLines(d.rule), content, "lblRule"));
    }

    if (!d.operands.isEmpty()) {
        layout->addWidget(sectionCaption(QStringLiteral("Se obtuvo de"), content));
        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(4);
        grid->setColumnStretch(0, 1);
        const DerivationTable& table = m_window.document().derivations();
        for (int i = 0; i < d.operands.size(); ++i) {
            const Derivation::Operand& op = d.operands[i];
            QLabel* name = nullptr;
            // Only an operand whose derivation is in the table becomes a link; a derivation of 0
            // means it has none.
            if (op.derivation && table.at(op.derivation)) {
                name = new OperandLink(QString::number(op.derivation), op.label, content);
                name->setObjectName(QStringLiteral("lnkOperand%1").arg(i + 1));
                name->setToolTip(QStringLiteral("Ver cómo se obtuvo «%1»").arg(op.label));
                // The link carries the derivation's index as text, turned back into a number here.
                // The names lnkOperand1, lnkOperand2 and so on are what show looks for to place
                // the focus.
                connect(name, &QLabel::linkActivated, this, [this](const QString& link) { showDerivation(link.toUInt()); });
            } else {
                name = new QLabel(op.label, content);
                name->setObjectName(QStringLiteral("lblOperand%1").arg(i + 1));
                name->setTextFormat(Qt::PlainText);
                name->setToolTip(QStringLiteral("Una constante de la regla"));
            }
            name->setWordWrap(true);
            name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* value = new QLabel(op.derivation ? valueText(op.derivation, op.value) : FloatToStr(op.value), content);
            value->setObjectName(QStringLiteral("lblOperandValue%1").arg(i + 1));
            value->setTextFormat(Qt::PlainText);
            value->setAlignment(Qt::AlignRight | Qt::AlignTop);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            grid->addWidget(name, i, 0);
            grid->addWidget(value, i, 1, Qt::AlignRight | Qt::AlignTop);
        }
        layout->addLayout(grid);
    }

    if (d.hasSource()) {
        const Derivation::Source& s = d.source;
        layout->addWidget(sectionCaption(QStringLiteral("Leída de la base de datos"), content));
        layout->addWidget(wrapped(s.question, content, "lblQuestion"));
        if (!s.parameters.isEmpty() || s.rows >= 0) {
            auto* form = new QFormLayout;
            form->setContentsMargins(0, 6, 0, 0);
            form->setHorizontalSpacing(12);
            form->setVerticalSpacing(2);
            form->setLabelAlignment(Qt::AlignLeft);
            form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            form->setRowWrapPolicy(QFormLayout::WrapLongRows);
            int n = 0;
            for (const auto& [name, value] : s.parameters) {
                auto* v = wrapped(value, content, "");
                v->setObjectName(QStringLiteral("lblParameter%1").arg(++n));
                form->addRow(name + QLatin1Char(':'), v);
            }
            // A negative count means the number of records is not known, so the line is left out;
            // zero is a known count and is shown.
            if (s.rows >= 0) {
                auto* v = wrapped(QString::number(s.rows), content, "lblRowCount");
                form->addRow(QStringLiteral("Registros leídos:"), v);
            }
            layout->addLayout(form);
        }
        // There is no button when it is known that no record was read. With a count of -1 it still
        // appears, with a caption that gives no number.
        if (!s.rowsProvider.isEmpty() && s.rows != 0) {
            const QString caption = s.rows == 1  ? QStringLiteral("Ver el registro")
                                    : s.rows > 1 ? QStringLiteral("Ver los %1 registros").arg(s.rows)
                                                 : QStringLiteral("Ver los registros");
            auto* rows = new QPushButton(caption, content);
            rows->setObjectName(QStringLiteral("btnRows"));
            rows->setAutoDefault(false);
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 8, 0, 0);
            row->addWidget(rows);
            row->addStretch(1);
            layout->addLayout(row);
            // An empty reason is what enables the button and hides the note, so a source that is
            // unavailable without saying why is given a general text.
            QString why;
            DerivationRowsSource* source = m_window.report().derivationRowsSource();
            if (!source)
                why = QStringLiteral("Los registros se leen de la base de datos del reporte, y este visor no está conectado con ella.");
            else if (!source->available(&why) && why.isEmpty())
                why = QStringLiteral("La base de datos del reporte no responde.");
            // Created even when there is no reason to show, because openRows finds it by this name
            // to report a failed reading.
            auto* note = wrapped(why, content, "lblRowsWhy");
            note->setForegroundRole(QPalette::PlaceholderText);
            note->setVisible(!why.isEmpty());
            rows->setEnabled(why.isEmpty());
            layout->addWidget(note);
            connect(rows, &QPushButton::clicked, this, &DerivationPanel::openRows);
        }
    }
    layout->addStretch(1);
    return content;
}

// Finds where a derivation is printed near a given place. It tries the starting page, then the
// next, then the one before, and stops at the first that has it; with no starting page it begins
// at the one in view. A result with page and item -1 means that it is not printed on those pages,
// not that it is printed nowhere.
DerivationPanel::Shown DerivationPanel::printedAt(quint32 derivation, int nearPage, int nearItem)
{
    const PreparedReport& doc = m_window.document();
    const QPointF from = textRect(doc, nearPage, nearItem).center();
    // The figures of a rule print in one block: the page it came from, else the pages beside
    // it. A long report keeps most pages in a file, so the search reads only those few back.
    const int centre = nearPage >= 0 ? nearPage : m_window.currentPage();
    for (const int page : {centre, centre + 1, centre - 1}) {
        if (page < 0 || page >= doc.pageCount())
            continue;
        const std::vector<PageItem>& items = doc.pages[page].items;
        int best = -1;
        qreal bestDistance = std::numeric_limits<qreal>::max();
        for (int k = 0; k < int(items.size()); ++k) {
            const auto* t = std::get_if<TextItem>(&items[size_t(k)]);
            if (!t || t->derivation != derivation)
                continue;
            const QPointF d = t->rect.center() - from;
            // On the starting page the nearest text wins, by squared distance, which orders the
            // same as the distance itself. On a neighbouring page a distance from the starting
            // point would mean nothing, so the index serves instead and the first match wins.
            const qreal distance = page == nearPage ? d.x() * d.x() + d.y() * d.y() : k;
            if (distance < bestDistance) {
                best = k;
                bestDistance = distance;
            }
        }
        if (best >= 0)
            return {derivation, page, best};
    }
    return {derivation, -1, -1};
}

// The text at that place on one line, its line breaks turned into spaces; empty when the position
// is out of range or holds no text.
QString DerivationPanel::printedText(const Shown& at) const
{
    const PreparedReport& doc = m_window.document();
    if (at.page < 0 || at.page >= doc.pageCount() || at.item < 0 || at.item >= int(doc.pages[at.page].items.size()))
        return {};
    const auto* t = std::get_if<TextItem>(&doc.pages[at.page].items[size_t(at.item)]);
    return t ? QString(t->text()).replace(QLatin1Char('\n'), QLatin1Char(' ')) : QString();
}

// Writes an operand's value in the manner of its printed figure, or in plain figures when none is
// found near the current one.
QString DerivationPanel::valueText(quint32 derivation, double value)
{
    const Shown at = printedAt(derivation, m_current.page, m_current.item);
    if (at.page < 0)
        return FloatToStr(value);
    const PreparedReport& doc = m_window.document();
    // The get cannot fail on the type, since printedAt returns only positions that hold a text.
    const auto& t = std::get<TextItem>(doc.pages[at.page].items[size_t(at.item)]);
    const Derivation* d = doc.derivations().at(derivation);
    // The text itself when it shows this value, else the value in its format.
    if (d && d->value == value)
        return printedText(at);
    return formatted(value, doc.valueFormat(t));
}

// Reads the records behind the figure shown and opens them in a dialog. A source that is
// unavailable and a reading that fails with ReportError end in the same catch, which writes the
// reason in the note under the button and opens nothing.
void DerivationPanel::openRows()
{
    const Derivation* d = m_window.document().derivations().at(m_shown);
    DerivationRowsSource* source = m_window.report().derivationRowsSource();
    if (!d || !source)
        return;
    auto* note = m_scroll->widget() ? m_scroll->widget()->findChild<QLabel*>(QStringLiteral("lblRowsWhy")) : nullptr;
    DerivationRows rows;
    try {
        QString why;
        // Asked again here, because the answer that enabled the button dates from when the content
        // was built.
        if (!source->available(&why))
            throw ReportError(why);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard restores the cursor on success and on an exception alike. Its scope is the try
        // block, so the wait cursor is gone before the note is written or the dialog opens.
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        rows = source->rows(d->source);
    } catch (const ReportError& e) {
        if (note) {
            note->setText(QStringLiteral("No se pudieron leer los registros: %1").arg(e.message()));
            note->setVisible(true);
        }
        return;
    }
    if (note)
        note->setVisible(false);
    // The total is written as the figure is printed, so that the two read alike.
    const Shown at = printedAt(m_shown, m_current.page, m_current.item);
    const ValueFormat* format = nullptr;
    if (at.page >= 0)
        format = m_window.document().valueFormat(std::get<TextItem>(m_window.document().pages[at.page].items[size_t(at.item)]));
    // The dialog is shown without waiting for it to close, so its formatting function is used
    // after this one returns: it captures a copy of the format, not a pointer.
    const ValueFormat shownFormat = format ? *format : ValueFormat();
    auto* dialog = new DerivationRowsDialog(*d, std::move(rows), [shownFormat](double v) { return formatted(v, &shownFormat); },
                                            m_window.exportFolder(), &m_window);
    dialog->show();
}

// Must run after each change of the history: the button is visible only while there is a step to
// go back to, and its tip names the figure that the next step would show.
void DerivationPanel::updateBack()
{
    m_back->setVisible(!m_history.isEmpty());
    if (!m_history.isEmpty()) {
        const Derivation* d = m_window.document().derivations().at(m_history.constLast().derivation);
        m_back->setToolTip(QStringLiteral("Volver a «%1» (Alt+Izquierda)").arg(d ? d->label : QString()));
    }
}

} // namespace rpt
