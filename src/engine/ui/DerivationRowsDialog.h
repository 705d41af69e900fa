#pragma once
// The rows behind a figure read from the database: a sortable table, a total line that gives
// the figure again from the rows, and exports to CSV and XLSX.

#include "engine/Derivation.h"

#include <QDialog>
#include <functional>

class QLabel;
class QSortFilterProxyModel;
class QTableView;

namespace rpt {

class StatusLabel;

class DerivationRowsDialog : public QDialog
{
    Q_OBJECT
public:
    // `figureText` writes a value as the figure is printed; `folder` is where exports go first.
    DerivationRowsDialog(const Derivation& figure, DerivationRows rows, std::function<QString(double)> figureText,
                         const QString& folder, QWidget* parent = nullptr);
    ~DerivationRowsDialog() override;

    const DerivationRows& rows() const { return m_rows; }
    // Writes the rows to a file, by its extension's format ("csv" or "xlsx").
    void exportTo(const QString& path);

private:
    void exportAs(const QString& format);

    Derivation m_figure;
    DerivationRows m_rows;
    QString m_folder;
    QTableView* m_table = nullptr;
    QSortFilterProxyModel* m_sorted = nullptr;
    StatusLabel* m_message = nullptr;
};

} // namespace rpt
