/*
 * Lets the user pick a format, pages and a file for an export, and keeps the format box and the
 * file name in step. A choice in the box rewrites the name's extension, a typed extension moves
 * the box, and both ways depend on matching a suffix to one of the report's filters. Nothing is
 * exported here: after an accepted exec() the caller asks for the filter, the path and the pages,
 * which are worked out from the widgets at that moment. The accepted format is remembered in the
 * window settings for the next dialog.
 */
#include "engine/ui/ExportDialog.h"

#include "engine/Report.h"
#include "engine/ui/WindowParts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace rpt {

namespace {

// Stores a filter's kind(), not its position, so the choice still holds for a report whose formats
// come in another order.
const QString FormatKey = QStringLiteral("export/format");

} // namespace

QString ExportDialog::withExtension(const QString& name, const QString& extension)
{
    // The suffix is what follows the last dot: with "pdf", "ventas.2024" becomes "ventas.2024.pdf"
    // and "a.PDF" stays as it is. An empty name stays empty, so callers can still tell that none
    // was given.
    if (name.isEmpty() || QFileInfo(name).suffix().compare(extension, Qt::CaseInsensitive) == 0)
        return name;
    return name + QLatin1Char('.') + extension;
}

// currentPage is 0-based. The filters are borrowed from the report and must outlive the dialog,
// which never deletes them.
ExportDialog::ExportDialog(Report& report, int currentPage, int pageCount, const QString& folder, QWidget* parent)
    : QDialog(parent), m_filters(report.exportFormats()), m_folder(folder), m_current(currentPage)
{
    setObjectName(QStringLiteral("ExportDialog"));
    setWindowTitle(QStringLiteral("Exportar"));

    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("cmbFormat"));
    for (ExportFilter* f : std::as_const(m_filters))
        m_format->addItem(QStringLiteral("%1 (*.%2)").arg(f->description(), f->fileExtension()));
    // The format of the last export, PDF the first time.
    const QString last = windowSettings()->value(FormatKey, QStringLiteral("pdf")).toString();
    // When no filter has the remembered kind, the box keeps its first entry, which Qt selects as
    // the first item is added.
    for (int i = 0; i < m_filters.size(); ++i)
        if (m_filters[i]->kind() == last) {
            m_format->setCurrentIndex(i);
            break;
        }

    m_all = new QRadioButton(QStringLiteral("&Todas"), this);
    m_all->setObjectName(QStringLiteral("rbAll"));
    m_currentPage = new QRadioButton(QStringLiteral("Página &actual (%1)").arg(currentPage + 1), this);
    m_currentPage->setObjectName(QStringLiteral("rbCurrent"));
    m_range = new QRadioButton(QStringLiteral("&Desde"), this);
    m_range->setObjectName(QStringLiteral("rbRange"));
    m_all->setChecked(true);
    m_from = new QSpinBox(this);
    m_from->setObjectName(QStringLiteral("spnFrom"));
    m_to = new QSpinBox(this);
    m_to->setObjectName(QStringLiteral("spnTo"));
    for (QSpinBox* s : {m_from, m_to})
        s->setRange(1, qMax(1, pageCount));
    m_from->setValue(1);
    m_to->setValue(qMax(1, pageCount));
    auto enableRange = [this] {
        m_from->setEnabled(m_range->isChecked());
        m_to->setEnabled(m_range->isChecked());
    };
    connect(m_range, &QRadioButton::toggled, this, enableRange);
    // toggled() has not fired for the initial state, so the two boxes are disabled by hand here.
    enableRange();
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(m_range);
    rangeRow->addWidget(m_from);
    rangeRow->addWidget(new QLabel(QStringLiteral("hasta"), this));
    rangeRow->addWidget(m_to);
    rangeRow->addStretch(1);
    auto* pagesBox = new QVBoxLayout;
    pagesBox->addWidget(m_all);
    pagesBox->addWidget(m_currentPage);
    pagesBox->addLayout(rangeRow);

    m_file = new QLineEdit(this);
    m_file->setObjectName(QStringLiteral("edtFile"));
    m_file->setMinimumWidth(320);
    m_file->setText(QDir(folder).filePath(report.title()));
    if (const ExportFilter* f = filter())
        m_file->setText(withExtension(m_file->text(), f->fileExtension()));
    // textEdited() fires for the user's typing only; the setText() calls in this class do not come
    // back through fileEdited().
    connect(m_file, &QLineEdit::textEdited, this, &ExportDialog::fileEdited);
    auto* browseButton = new QPushButton(QStringLiteral("E&xaminar…"), this);
    browseButton->setObjectName(QStringLiteral("btnBrowse"));
    connect(browseButton, &QPushButton::clicked, this, &ExportDialog::browse);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browseButton);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Formato:"), m_format);
    form->addRow(QStringLiteral("Páginas:"), pagesBox);
    // A row of a layout gets no buddy of its own: without one the label shows its '&'.
    auto* fileLabel = new QLabel(QStringLiteral("A&rchivo:"), this);
    fileLabel->setObjectName(QStringLiteral("lblFile"));
    fileLabel->setBuddy(m_file);
    form->addRow(fileLabel, fileRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Exportar"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Connected only now because formatChanged() reads m_file, which did not exist when the
    // remembered format was selected; hence the direct call that follows.
    connect(m_format, &QComboBox::currentIndexChanged, this, &ExportDialog::formatChanged);
    formatChanged();
}

ExportFilter* ExportDialog::filter() const
{
    // Items were added in the order of m_filters, so one index serves both; an empty box gives -1
    // and therefore nullptr.
    const int i = m_format->currentIndex();
    return i >= 0 && i < m_filters.size() ? m_filters[i] : nullptr;
}

// The boxes count from 1 and may be filled in reverse: from 5 to 2 gives the pair 1, 4.
std::optional<std::pair<int, int>> ExportDialog::pages() const
{
    if (m_currentPage->isChecked())
        return std::pair{m_current, m_current};
    if (m_range->isChecked())
        return std::pair{qMin(m_from->value(), m_to->value()) - 1, qMax(m_from->value(), m_to->value()) - 1};
    return std::nullopt;
}

QString ExportDialog::path() const
{
    const ExportFilter* f = filter();
    QString name = m_file->text().trimmed();
    // An empty name is left out because joining it to the folder would yield the folder itself.
    // With the folder "/tmp" and PDF, "ventas" ends as "/tmp/ventas.pdf".
    if (!name.isEmpty() && QFileInfo(name).isRelative())
        name = QDir(m_folder).filePath(name);
    return f ? withExtension(name, f->fileExtension()) : name;
}

const ExportFilter* ExportDialog::formatOf(const QString& name) const
{
    const QString suffix = QFileInfo(name).suffix();
    for (const ExportFilter* f : std::as_const(m_filters))
        if (suffix.compare(f->fileExtension(), Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

void ExportDialog::formatChanged()
{
    // The name takes the format's extension, in place of another format's.
    const ExportFilter* f = filter();
    const QString t = m_file->text();
    if (!f || t.trimmed().isEmpty())
        return;
    if (formatOf(t) == f)
        return;
    // Only a known format's extension is cut, with its dot: "ventas.xlsx" has 11 characters, less
    // 4 and 1 leaves "ventas", which then becomes "ventas.pdf". An unknown suffix counts as part
    // of the name and stays.
    if (formatOf(t))
        m_file->setText(t.left(t.size() - QFileInfo(t).suffix().size() - 1));
    m_file->setText(withExtension(m_file->text(), f->fileExtension()));
}

void ExportDialog::fileEdited(const QString& text)
{
    // A typed extension of a format chooses it; the text stays as typed.
    const ExportFilter* f = formatOf(text);
    if (!f || f == filter())
        return;
    // Without the block, moving the box would run formatChanged() on the text while it is being
    // typed.
    const QSignalBlocker block(m_format);
    m_format->setCurrentIndex(int(m_filters.indexOf(const_cast<ExportFilter*>(f))));
}

void ExportDialog::browse()
{
    const ExportFilter* f = filter();
    if (!f)
        return;
    QFileDialog dialog(this, QStringLiteral("Exportar"), QFileInfo(path()).absolutePath(),
                       QStringLiteral("%1 (*.%2)").arg(f->description(), f->fileExtension()));
    dialog.setObjectName(QStringLiteral("ExportFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(f->fileExtension());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // The overwrite question is dropped only when the filter's setting reads exactly "false".
    dialog.setOption(QFileDialog::DontConfirmOverwrite, f->settings.value(QStringLiteral("overwritePrompt")).toString() == QLatin1String("false"));
    dialog.selectFile(QFileInfo(path()).fileName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        m_file->setText(dialog.selectedFiles().constFirst());
        // Called by hand, since setText() emits no textEdited(): the extension of the file picked
        // may choose another format.
        fileEdited(m_file->text());
    }
}

void ExportDialog::accept()
{
    if (m_file->text().trimmed().isEmpty()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Escriba el nombre del archivo"));
        return;
    }
    // Saved on acceptance only, so a cancelled dialog leaves the remembered format alone.
    if (const ExportFilter* f = filter())
        windowSettings()->setValue(FormatKey, f->kind());
    QDialog::accept();
}

} // namespace rpt
