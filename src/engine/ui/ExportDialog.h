#pragma once
// Export with a dialog: the format (every export format of the report; the last one chosen, PDF
// the first time), the pages (all, the current one, from–to) and the file. The file's name and
// the format go together: choosing a format gives the name its extension, typing a format's
// extension chooses that format, and a file is always written under its format's extension.

#include <QDialog>
#include <optional>
#include <utility>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace rpt {

class ExportFilter;
class Report;

class ExportDialog : public QDialog
{
    Q_OBJECT
public:
    ExportDialog(Report& report, int currentPage, int pageCount, const QString& folder, QWidget* parent = nullptr);

    ExportFilter* filter() const;
    // 0-based first and last page; empty for all.
    std::optional<std::pair<int, int>> pages() const;
    // The file, with the format's extension unless it has it; a name without a folder goes to the
    // folder the dialog proposed.
    QString path() const;

    // name with ".ext" appended unless it already ends in it.
    static QString withExtension(const QString& name, const QString& extension);

    void accept() override;

private:
    void browse();
    void formatChanged();
    void fileEdited(const QString& text);
    // The format whose extension the name has, if any.
    const ExportFilter* formatOf(const QString& name) const;

    QList<ExportFilter*> m_filters;
    QString m_folder;
    int m_current;
    QComboBox* m_format = nullptr;
    QRadioButton* m_all = nullptr;
    QRadioButton* m_currentPage = nullptr;
    QRadioButton* m_range = nullptr;
    QSpinBox* m_from = nullptr;
    QSpinBox* m_to = nullptr;
    QLineEdit* m_file = nullptr;
};

} // namespace rpt
