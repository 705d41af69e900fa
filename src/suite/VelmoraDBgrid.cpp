/*
 * Shows a dataset as a read-only table and keeps the table's current row in step with the
 * dataset's cursor. The model stores no records: it keeps a list of fields and reads cell texts
 * from the dataset on demand. Dataset signals lead to rebuild(), which reloads the model, refits
 * the columns and returns to the cursor's record, or to followCursor() alone when just the record
 * changed. Moves by the user go the other way, from the selection model to setRecNo(). Both
 * directions share m_syncing, so neither answers the other. Rows count from 0, RecNo from 1.
 */
#include "suite/VelmoraDBgrid.h"
#include "platform/SysUtils.h"
#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

// Reads the grid's source, column names, colors and current row directly, as its friend, and
// copies none of them. After changing one, the grid itself has to start the reload or repaint.
class DataSetTableModel : public QAbstractTableModel {
public:
    // Runs inside the grid's own initializer list, before m_currentRow is initialized, so it may
    // store the pointer but not read the grid.
    explicit DataSetTableModel(TVelmoraDBgrid* grid) : QAbstractTableModel(grid), m_grid(grid) {}

    void reload()
    {
        beginResetModel();
        m_fields.clear();
        TDataSet* ds = dataSet();
        if (ds && ds->Active()) {
            // Visible counts only when no names are set: a hidden field named in m_columns is
            // shown. Names that find no field are skipped, so a column's number can be lower than
            // its name's position in the list.
            if (m_grid->m_columns.isEmpty()) {
                for (TField* f : ds->FieldList())
                    if (f->Visible) m_fields << f;
            } else {
                for (const QString& name : m_grid->m_columns)
                    if (TField* f = ds->FindField(name)) m_fields << f;
            }
        }
        endResetModel();
    }

    TDataSet* dataSet() const { return m_grid->m_source ? m_grid->m_source->DataSet() : nullptr; }
    // Null for a column out of range and also for a field destroyed since the last reload, as the
    // list holds QPointers. Callers must check.
    TField* field(int column) const { return column >= 0 && column < m_fields.size() ? m_fields[column].data() : nullptr; }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        TDataSet* ds = dataSet();
        // A flat table has no children under a valid parent. Without fields there are no rows
        // either, even if the dataset has records.
        return parent.isValid() || !ds || !ds->Active() || m_fields.isEmpty() ? 0 : ds->RecordCount();
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(m_fields.size()); }

    QString text(int row, int column) const
    {
        TDataSet* ds = dataSet();
        TField* f = field(column);
        if (!ds || !f) return QString();
        try {
            const Variant v = ds->valueAt(row, f);
            // Null values skip the numeric format, which would otherwise show them as a number.
            if (!f->DisplayFormat.isEmpty() && !v.isEmptyOrNull() && isNumericType(f->DataType))
                return FormatFloat(f->DisplayFormat, v.toDouble());
            return TField::textOf(v, f->DataType);
        } catch (const std::exception&) {
            // A failing calculation must not turn every repaint into an error box.
            return QString();
        }
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid()) return {};
        switch (role) {
        case Qt::DisplayRole: return text(index.row(), index.column());
        case Qt::BackgroundRole: return index.row() % 2 == 0 ? m_grid->m_colorA : m_grid->m_colorB;
        case Qt::TextAlignmentRole: {
            TField* f = field(index.column());
            const bool number = f && isNumericType(f->DataType);
            return int((number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
        default: return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // The base class would number the rows here; this header carries just the arrow of the
        // current record.
        if (orientation == Qt::Vertical) {
            if (role == Qt::DecorationRole && section == m_grid->m_currentRow) return arrow();
            if (role == Qt::DisplayRole) return QString();
            return {};
        }
        if (role != Qt::DisplayRole) return {};
        TField* f = field(section);
        return f ? f->displayLabel() : QString();
    }

    // The indicator moves at the next paint: a report walks every record, and telling the
    // header of each move would have it measure its sections again every time.
    void currentRowChanged(int before, int now)
    {
        if (before != now) m_grid->verticalHeader()->viewport()->update();
    }

private:
    static QPixmap arrow()
    {
        // Drawn at the first call and then reused. A QPixmap needs the running application, so it
        // can't be a global built at startup.
        static const QPixmap pixmap = [] {
            QPixmap p(6, 9);
            p.fill(Qt::transparent);
            QPainter painter(&p);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            painter.drawPolygon(QPolygonF({QPointF(0, 0), QPointF(6, 4.5), QPointF(0, 9)}));
            return p;
        }();
        return pixmap;
    }

    TVelmoraDBgrid* m_grid;
    QVector<QPointer<TField>> m_fields;
};

namespace {
// Characters a field shows by default, as the class library's fields have it.
int displayWidthOf(const TField* f)
{
    // The narrower types are tested before the general groups, so a smallint gets 6 characters and
    // not 11. Text is held between 1 and 40: a Size of 0 gives 1, a Size of 60 gives 40.
    switch (f->DataType) {
    case TFieldType::ftSmallint: return 6;
    case TFieldType::ftBoolean: return 5;
    default: break;
    }
    if (isIntegerType(f->DataType)) return 11;
    if (isNumericType(f->DataType)) return 10;
    if (isDateType(f->DataType)) return 10;
    if (isTextType(f->DataType)) return std::min(std::max(f->Size, 1), 40);
    return 10;
}
}

TVelmoraDBgrid::TVelmoraDBgrid(QWidget* parent, const QString& name)
    : TControlT<QTableView>(parent, name), m_model(new DataSetTableModel(this))
{
    m_colorA = QColor(Qt::white);
    m_colorB = QApplication::palette().color(QPalette::ToolTipBase);
    m_colorFoco = QApplication::palette().color(QPalette::Highlight);
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setFixedWidth(12);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Tab leaves the grid for the next control; arrows move between rows.
    setTabKeyNavigation(false);
    horizontalHeader()->setSectionsMovable(false);
    setColorFoco(m_colorFoco);
    // Has to come after setModel(), which installs a new selection model. While m_syncing is set,
    // followCursor() ignores the record change that setRecNo() causes, so the arrow's row is
    // updated here, from the RecNo the dataset really ended on.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (m_syncing || !current.isValid()) return;
        TDataSet* ds = m_model->dataSet();
        if (!ds || !ds->Active() || ds->RecNo() == current.row() + 1) return;
        m_syncing = true;
        guard([&] { ds->setRecNo(current.row() + 1); });
        m_syncing = false;
        const int before = m_currentRow;
        m_currentRow = ds->RecNo() - 1;
        m_model->currentRowChanged(before, m_currentRow);
    });
}

TVelmoraDBgrid::~TVelmoraDBgrid()
{
    // The base class would drop these connections only after this class's members are gone, so
    // they are cut while the members still exist.
    OnDblClick = nullptr;
    for (const auto& c : m_links) disconnect(c);
    disconnect(m_sourceLink);
}

void TVelmoraDBgrid::setDataSource(TDataSource* source)
{
    disconnect(m_sourceLink);
    m_source = source;
    if (source) m_sourceLink = connect(source, &TDataSource::changed, this, [this] { wire(); });
    m_wired = nullptr;
    wire();
    // wire() returns early when the source has no dataset, so the grid is emptied here.
    rebuild();
}

void TVelmoraDBgrid::wire()
{
    TDataSet* ds = m_source ? m_source->DataSet() : nullptr;
    // The source can report a change that leaves the dataset the same; then the links and the rows
    // stay as they are.
    if (ds == m_wired) return;
    for (const auto& c : m_links) disconnect(c);
    m_links.clear();
    m_wired = ds;
    if (ds) {
        m_links << connect(ds, &TDataSet::activeChanged, this, [this] { rebuild(); })
                << connect(ds, &TDataSet::dataChanged, this, [this] { rebuild(); })
                << connect(ds, &TDataSet::recordChanged, this, [this] { followCursor(); });
    }
    rebuild();
}

void TVelmoraDBgrid::setIndicator(bool on)
{
    m_indicator = on;
    verticalHeader()->setVisible(on);
}

void TVelmoraDBgrid::rebuild()
{
    // The reload comes first because fitting needs the new columns, and followCursor() last
    // because a model reset drops the current index. Clearing the fitted titles forces a new fit,
    // since the texts may differ under the same titles. A row of -1 leaves no arrow if the dataset
    // is closed or empty.
    m_model->reload();
    m_currentRow = -1;
    m_fittedTitles.clear();
    fitColumns();
    followCursor();
}

void TVelmoraDBgrid::fitColumns()
{
    // Each column as wide as its title and its field's display width, and as its texts
    // in the rows at hand, so none is cut.
    QStringList titles;
    for (int c = 0; c < m_model->columnCount(); ++c) titles << columnTitle(c);
    // Unchanged titles end the work here, which keeps a resize cheap and leaves widths the user
    // has dragged.
    if (titles == m_fittedTitles) return;
    m_fittedTitles = titles;
    const QFontMetrics body = fontMetrics();
    const QFontMetrics head = horizontalHeader()->fontMetrics();
    const int digit = body.horizontalAdvance(QLatin1Char('0'));
    const int rows = std::min(m_model->rowCount(), 200);
    for (int c = 0; c < m_model->columnCount(); ++c) {
        TField* f = m_model->field(c);
        // The widest need wins, up to 400 pixels. With digits 7 pixels wide, an integer field asks
        // for 11 * 7 + 8 = 85; a title of 100 pixels asks for 116, so the column gets 116 unless
        // one of the first 200 rows needs more.
        int w = head.horizontalAdvance(titles[c]) + 16;
        if (f) w = std::max(w, displayWidthOf(f) * digit + 8);
        for (int r = 0; r < rows; ++r) w = std::max(w, body.horizontalAdvance(m_model->text(r, c)) + 10);
        horizontalHeader()->resizeSection(c, std::min(w, 400));
    }
}

void TVelmoraDBgrid::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    fitColumns();  // titles changed since the last fit (labels set after an open)
}

void TVelmoraDBgrid::followCursor()
{
    if (m_syncing) return;
    TDataSet* ds = m_model->dataSet();
    if (!ds || !ds->Active() || ds->IsEmpty() || m_model->columnCount() == 0) return;
    // Setting the current index below emits currentRowChanged; the flag stops that handler from
    // moving the dataset again.
    m_syncing = true;
    const int before = m_currentRow;
    m_currentRow = ds->RecNo() - 1;
    m_model->currentRowChanged(before, m_currentRow);
    // RecNo 5 is row 4. The user's column is kept; with no current index its column is -1, which
    // becomes 0.
    const QModelIndex idx = m_model->index(ds->RecNo() - 1, std::max(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(idx);
    m_syncing = false;
}

void TVelmoraDBgrid::setColumns(const QStringList& fieldNames)
{
    m_columns = fieldNames;
    rebuild();
}

// The model sends no signal for a color change, so the repaint is requested here.
void TVelmoraDBgrid::setColorFilaA(const QColor& c) { m_colorA = c; viewport()->update(); }
void TVelmoraDBgrid::setColorFilaB(const QColor& c) { m_colorB = c; viewport()->update(); }

void TVelmoraDBgrid::setColorFoco(const QColor& c)
{
    m_colorFoco = c;
    QPalette p = palette();
    // Set for both groups, so the current row keeps its color when the window is not the active
    // one.
    p.setColor(QPalette::Active, QPalette::Highlight, c);
    p.setColor(QPalette::Inactive, QPalette::Highlight, c);
    setPalette(p);
}

int TVelmoraDBgrid::columnCount() const { return m_model->columnCount(); }
int TVelmoraDBgrid::rowCount() const { return m_model->rowCount(); }
QString TVelmoraDBgrid::columnTitle(int column) const { return m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(); }
QString TVelmoraDBgrid::cellText(int row, int column) const { return m_model->text(row, column); }

void TVelmoraDBgrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    // Runs after the base class has handled the event, and for a double click on the empty area
    // below the rows too.
    if (OnDblClick) guard([&] { OnDblClick(this); });
}
