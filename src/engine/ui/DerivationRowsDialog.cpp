/*
 * Shows a figure's rows in a dialog, checks that they still add up to it, and writes them to disk.
 * The dialog owns the rows; a table model reads them by reference, and a sorting proxy between
 * that model and the view reorders only what is seen. Sums, the mismatch notice and exports work
 * on the owned rows, so a sort on screen doesn't reach them. The total line keeps no position of
 * its own: it recomputes its place from the table's header whenever the header or scroll bar
 * moves. Export buttons pass through a file dialog to the writer chosen by extension.
 */
#include "engine/ui/DerivationRowsDialog.h"

#include <cmath>
#include "engine/DerivationRowsExport.h"
#include "engine/ReportError.h"
#include "engine/ui/WindowParts.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>
#include <cmath>

namespace rpt {

namespace {

// Text, dates and empty cells count as whole, so one blank among numeric codes doesn't turn
// grouping on for the column.
bool isWhole(const QVariant& v)
{
    return !isNumberValue(v) || v.toDouble() == std::trunc(v.toDouble());
}

// A value as the table shows it; grouped in thousands, a number with the fraction it has.
QString shown(const QVariant& v, bool grouped)
{
    // Null is handled before the type tests, so a missing value shows as a blank cell and not as a
    // zero.
    if (v.isNull())
        return {};
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().toString(FormatSettings.ShortDateFormat);
    if (!grouped && isNumberValue(v))
        return FloatToStr(v.toDouble());
    if (isNumberValue(v)) {
        // The sign comes off first so that only digits reach the grouping, and goes back at the
        // end. With a comma for thousands and a point for decimals, -1234567.5 becomes
        // "1234567.5", is cut at the point into "1234567" and ".5", and ends as "-1,234,567.5".
        const double d = v.toDouble();
        QString text = FloatToStr(std::abs(d));
        const qsizetype point = text.indexOf(FormatSettings.DecimalSeparator);
        const QString whole = point < 0 ? text : text.left(point);
        // A number in exponent form without a decimal part, such as "1E20", has its E in the whole
        // part and is left as it is, since those characters are not all digits to group.
        if (!whole.contains(QLatin1Char('E')))
            text = groupDigits(whole, FormatSettings.ThousandSeparator) + (point < 0 ? QString() : text.mid(point));
        return d < 0 ? QLatin1Char('-') + text : text;
    }
    return v.toString();
}

// Flat, read-only table over the rows. It gives two views of a cell: formatted text for display
// and the raw value under Qt::UserRole for sorting.
class RowsModel : public QAbstractTableModel
{
public:
    RowsModel(const DerivationRows& rows, QObject* parent) : QAbstractTableModel(parent), m_rows(rows)
    {
        // Codes come as numbers too: a column of whole numbers prints them plain, unless it is
        // the one summed.
        for (int c = 0; c < m_rows.headers.size(); ++c) {
            // The summed column starts as not whole, so the scan is skipped and it is grouped. For
            // the others the scan stops at the first fraction: 101, 102 and a blank stay plain,
            // while 101 and 2.5 make the entire column grouped, 101 included.
            bool whole = c != m_rows.totalColumn;
            for (qsizetype r = 0; whole && r < m_rows.rows.size(); ++r)
                whole = isWhole(m_rows.rows[r].value(c));
            m_grouped << !whole;
        }
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.rows.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.headers.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const QVariantList& row = m_rows.rows[index.row()];
        // A row may hold fewer values than there are headers; the missing cells read as null and
        // show blank.
        const QVariant v = index.column() < row.size() ? row[index.column()] : QVariant();
        switch (role) {
        case Qt::DisplayRole:
            return shown(v, m_grouped.value(index.column()));
        // The raw value lets the proxy compare numbers as numbers: 9 sorts before 10, where their
        // texts would sort the other way round.
        case Qt::UserRole:
            return v;
        case Qt::TextAlignmentRole:
            return int((isNumberValue(v) || v.typeId() == QMetaType::QDate ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_rows.headers.size())
            return m_rows.headers[section];
        // The header has no type of its own, so it takes its side from the value in the first row,
        // by the same test the cells use.
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && !m_rows.rows.isEmpty()) {
            const QVariantList& first = m_rows.rows.constFirst();
            const QVariant v = section < first.size() ? first[section] : QVariant();
            return int((isNumberValue(v) || v.typeId() == QMetaType::QDate ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    // A reference, not a copy: the rows must stay in place and unchanged for as long as the model
    // is in use, because no change signals are emitted.
    const DerivationRows& m_rows;
    // One flag per header, worked out once in the constructor so that painting a cell doesn't
    // rescan its column.
    QList<bool> m_grouped;
};

// Under the table: the rows' count on the left and the total in line with the column it sums,
// following that column as it is resized or scrolled.
class TotalLine : public QWidget
{
public:
    // The table must already have its model, because the column is checked against it. With no
    // valid column to sum, the value label is never created and only the caption is shown.
    TotalLine(QTableView* table, int column, QWidget* parent) : QWidget(parent), m_table(table), m_column(column)
    {
        setObjectName(QStringLiteral("pnlRowsTotal"));
        caption = new QLabel(this);
        caption->setObjectName(QStringLiteral("lblRowsCount"));
        if (column >= 0 && column < table->model()->columnCount()) {
            value = new QLabel(this);
            value->setObjectName(QStringLiteral("lblRowsTotal"));
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        QHeaderView* header = table->horizontalHeader();
        // Any of these changes moves the summed column on screen without resizing this widget, so
        // its own resize event would not catch them.
        connect(header, &QHeaderView::sectionResized, this, &TotalLine::place);
        connect(header, &QHeaderView::geometriesChanged, this, &TotalLine::place);
        connect(header, &QHeaderView::sectionMoved, this, &TotalLine::place);
        connect(table->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TotalLine::place);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const int h = qMax(caption->sizeHint().height(), value ? value->sizeHint().height() : 0);
        return {caption->sizeHint().width() + (value ? value->sizeHint().width() : 0), h + 2 * Pad};
    }
    // No minimum width, so a long caption can't stop the dialog from being narrowed.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

    // Lays out both labels from the table's present geometry. The texts are set after
    // construction, so the show event runs this again with their final sizes.
    void place()
    {
        const int h = height() - 2 * Pad;
        int valueLeft = width();
        if (value) {
            QHeaderView* header = m_table->horizontalHeader();
            // The table's viewport and this line are not parent and child, so both are mapped to
            // the window they share; the difference is the column's left edge in this widget's
            // coordinates, scrolling included.
            const int x = m_table->viewport()->mapTo(window(), QPoint(header->sectionViewportPosition(m_column), 0)).x()
                          - mapTo(window(), QPoint(0, 0)).x();
            const int w = qMax(header->sectionSize(m_column), value->sizeHint().width() + 8);
            // The cells' own padding, so that the total's digits stand under theirs.
            const int pad = m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 1;
            // Keeps the right edges aligned when the total is wider than its column, letting it
            // grow to the left. With x 200, a section of 60 and w 100, left is 160 and the right
            // edge stays at 260. The bounds keep it inside the line when the column is scrolled
            // out of view.
            const int left = qBound(0, x + header->sectionSize(m_column) - w, qMax(0, width() - w));
            value->setGeometry(left, Pad, w - pad, h);
            valueLeft = left;
        }
        // The caption takes what is left, ending 8 pixels before the total: for valueLeft 160 it
        // runs from 4 to 152.
        caption->setGeometry(4, Pad, qMax(0, valueLeft - 12), h);
        update();
    }

    QLabel* caption = nullptr;
    // Stays null when there is no column to sum; code that uses it has to test for that.
    QLabel* value = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    void showEvent(QShowEvent*) override { place(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::Mid));
        p.drawLine(0, 0, width(), 0);
    }

private:
    static constexpr int Pad = 4;
    QTableView* m_table;
    int m_column;
};

// Replaces characters that file names can't hold on some systems: "Bruto/Neto: 1" gives
// "Bruto_Neto_ 1". An empty label falls back to a fixed name, so the suggestion is never just an
// extension.
QString fileNameFor(const QString& label)
{
    QString name = label;
    name.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("_"));
    return name.isEmpty() ? QStringLiteral("Registros") : name;
}

} // namespace

DerivationRowsDialog::DerivationRowsDialog(const Derivation& figure, DerivationRows rows, std::function<QString(double)> figureText,
                                           const QString& folder, QWidget* parent)
    : QDialog(parent), m_figure(figure), m_rows(std::move(rows)), m_folder(folder)
{
    setObjectName(QStringLiteral("DerivationRowsDialog"));
    setWindowTitle(QStringLiteral("Registros de «%1»").arg(figure.label));
    // The dialog deletes itself on closing, so it has to be created with new, and a caller's
    // pointer to it is dead afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setSizeGripEnabled(true);

    auto* title = new QLabel(figure.label, this);
    title->setObjectName(QStringLiteral("lblRowsFigure"));
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    auto* question = new QLabel(figure.source.question, this);
    question->setObjectName(QStringLiteral("lblRowsQuestion"));
    question->setWordWrap(true);
    question->setForegroundRole(QPalette::PlaceholderText);
    question->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Takes the member, not the parameter: `rows` has been moved from by now and would not outlive
    // the constructor.
    auto* model = new RowsModel(m_rows, this);
    m_sorted = new QSortFilterProxyModel(this);
    m_sorted->setSourceModel(model);
    m_sorted->setSortRole(Qt::UserRole);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("tblRows"));
    m_table->setModel(m_sorted);
    m_table->setSortingEnabled(true);
    // Has to follow setSortingEnabled, which sorts at once by the header's current indicator;
    // column -1 puts the source order back.
    m_table->sortByColumn(-1, Qt::AscendingOrder);    // the order the database gave until a header is clicked
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->resizeColumnsToContents();
    for (int c = 0; c < model->columnCount(); ++c)
        m_table->setColumnWidth(c, m_table->columnWidth(c) + 16);

    // The total line: the figure again, from the rows, under the column it sums.
    auto* totalLine = new TotalLine(m_table, m_rows.totalColumn, this);
    totalLine->caption->setText(counted(int(m_rows.rows.size()), QStringLiteral("registro"), QStringLiteral("registros")));
    if (totalLine->value) {
        const double sum = rowsSum(m_rows);
        // The sum goes through the figure's own rule before it is shown, so the total is
        // comparable with the printed figure even when that is not a plain sum.
        const double value = m_rows.figureOfSum(sum);
        totalLine->value->setText(figureText ? figureText(value) : shown(value, true));
        totalLine->value->setFont(bold);
        totalLine->caption->setText(QStringLiteral("Total de %1").arg(totalLine->caption->text()));
        if (value != sum) {
            // The figure's rule makes more of the sum than adding (a whole part, say).
            totalLine->caption->setText(QStringLiteral("%1 (la suma, %2, da la cifra por su regla)").arg(totalLine->caption->text(), shown(sum, true)));
            totalLine->value->setToolTip(QStringLiteral("Suma de la columna: %1").arg(shown(sum, true)));
        }
    }

    m_message = new StatusLabel(this);
    m_message->setObjectName(QStringLiteral("lblRowsMessage"));
    // The rows are read as the database is now: when they no longer give the figure (payroll
    // booked since, or a saved report of another database), the window says so.
    if (m_rows.totalColumn >= 0) {
        const double now = m_rows.figureOfSum(rowsSum(m_rows));
        // Allows half a hundredth for rounding plus a part in a thousand million for
        // floating-point error on large amounts: a figure of 1,000,000 tolerates a difference of
        // 0.006.
        if (std::abs(now - figure.value) > 0.005 + 1e-9 * std::abs(figure.value)) {
            const QString shownNow = figureText ? figureText(now) : shown(now, true);
            const QString shownThen = figureText ? figureText(figure.value) : shown(figure.value, true);
            m_message->setStatus(QStringLiteral("Estos registros, leídos ahora, dan %1 y no %2 como en el reporte: los datos "
                                                "cambiaron desde que se preparó, o el reporte es de otra base de datos.")
                                     .arg(shownNow, shownThen));
        }
    }

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* csv = buttons->addButton(QStringLiteral("Exportar a CSV…"), QDialogButtonBox::ActionRole);
    csv->setObjectName(QStringLiteral("btnRowsCsv"));
    // Push buttons in a dialog are auto-default, so without this Enter could start an export.
    csv->setAutoDefault(false);
    QPushButton* xlsx = buttons->addButton(QStringLiteral("Exportar a XLSX…"), QDialogButtonBox::ActionRole);
    xlsx->setObjectName(QStringLiteral("btnRowsXlsx"));
    xlsx->setAutoDefault(false);
    QPushButton* close = buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("btnRowsClose"));
    connect(csv, &QPushButton::clicked, this, [this] { exportAs(QStringLiteral("csv")); });
    connect(xlsx, &QPushButton::clicked, this, [this] { exportAs(QStringLiteral("xlsx")); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(question);
    layout->addSpacing(4);
    layout->addWidget(m_table, 1);
    layout->addWidget(totalLine);
    layout->addWidget(m_message);
    layout->addWidget(buttons);

    // Wide enough for every column when the screen allows, and as tall as the rows up to a dozen.
    int width = m_table->frameWidth() * 2 + 2;
    for (int c = 0; c < model->columnCount(); ++c)
        width += m_table->columnWidth(c);
    // Room for the vertical scroll bar is counted even when few rows make it unnecessary.
    width += m_table->verticalScrollBar()->sizeHint().width();
    const QMargins margins = layout->contentsMargins();
    const QRect screen = (parent ? parent->screen() : this->screen())->availableGeometry();
    // At least 520 pixels, but the screen's limit wins: on a screen 1920 wide, columns needing 300
    // give 520 and columns needing 2400 give 1728. In the second case allColumns is false and the
    // height below includes the horizontal scroll bar.
    const int dialogWidth = qMin(qMax(width + margins.left() + margins.right(), 520), screen.width() * 9 / 10);
    const bool allColumns = dialogWidth >= width + margins.left() + margins.right();
    // No rows still leave space for 3, and 40 rows show 12 with the rest scrolled.
    const int rowsShown = int(qBound<qsizetype>(3, m_rows.rows.size(), qsizetype(12)));
    const int table = m_table->horizontalHeader()->sizeHint().height() + rowsShown * m_table->verticalHeader()->defaultSectionSize()
                      + 2 * m_table->frameWidth() + (allColumns ? 0 : m_table->horizontalScrollBar()->sizeHint().height());
    const int inner = dialogWidth - margins.left() - margins.right();
    // Adds up the layout by hand, with the question's height taken at the final width because it
    // wraps. The 4 repeats the spacing added above, so a widget added to the layout needs its
    // height and spacing counted here too.
    const int height = margins.top() + margins.bottom() + title->sizeHint().height() + question->heightForWidth(inner) + 4 + table
                       + totalLine->sizeHint().height() + m_message->sizeHint().height() + buttons->sizeHint().height()
                       + 6 * layout->spacing();
    resize(dialogWidth, qMin(height, screen.height() * 9 / 10));
    m_table->setFocus();
}

DerivationRowsDialog::~DerivationRowsDialog() = default;

// Any extension other than .xlsx, in upper or lower case, is written as CSV. A ReportError is not
// caught here and reaches the caller.
void DerivationRowsDialog::exportTo(const QString& path)
{
    if (path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive))
        writeRowsXlsx(m_rows, m_figure.label, path, FormatSettings);
    else
        writeRowsCsv(m_rows, path, FormatSettings);
}

void DerivationRowsDialog::exportAs(const QString& format)
{
    const bool csv = format == QLatin1String("csv");
    QFileDialog dialog(this, QStringLiteral("Exportar los registros"), m_folder,
                       csv ? QStringLiteral("Valores separados por comas (*.csv)") : QStringLiteral("Excel (*.xlsx)"));
    dialog.setObjectName(QStringLiteral("RowsExportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(format);
    dialog.selectFile(fileNameFor(m_figure.label) + QLatin1Char('.') + format);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString path = dialog.selectedFiles().constFirst();
    // The dialog's default suffix is added only to names without one, so a typed "datos.v2"
    // arrives unchanged and becomes "datos.v2.csv" here. Without this, exportTo would write CSV
    // for an XLSX export under such a name.
    if (!path.endsWith(QLatin1Char('.') + format, Qt::CaseInsensitive))
        path += QLatin1Char('.') + format;
    // Remembered before writing, so the next export starts in this folder even if this one fails.
    m_folder = QFileInfo(path).absolutePath();
    try {
        exportTo(path);
        m_message->setStatus(QStringLiteral("Exportado a %1").arg(path));
    } catch (const ReportError& e) {
        auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), e.message(), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("RowsExportError"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once instead of blocking as exec() would, so the box is on the heap
        // and deletes itself when closed.
        box->open();
    }
}

} // namespace rpt
