#pragma once
// Data grid on a data source: one row per record, one column per field (or per name in
// Columns), headed by the field's display label. Rows alternate ColorFilaA and ColorFilaB;
// the current record is highlighted in ColorFoco and follows the dataset's cursor both ways.
#include "platform/ControlBase.h"
#include "platform/Data.h"
#include <QColor>
#include <QPointer>
#include <QTableView>

class DataSetTableModel;

class TVelmoraDBgrid : public TControlT<QTableView> {
    Q_OBJECT
public:
    explicit TVelmoraDBgrid(QWidget* parent, const QString& name = QString());
    ~TVelmoraDBgrid() override;

    TDataSource* DataSource() const { return m_source.data(); }
    void setDataSource(TDataSource* source);
    // Field names in display order; empty: every visible field of the dataset.
    QStringList Columns() const { return m_columns; }
    void setColumns(const QStringList& fieldNames);

    // A narrow column before the first that marks the current record.
    bool indicator() const { return m_indicator; }
    void setIndicator(bool on);

    QColor ColorFilaA() const { return m_colorA; }
    QColor ColorFilaB() const { return m_colorB; }
    QColor ColorFoco() const { return m_colorFoco; }
    void setColorFilaA(const QColor& c);
    void setColorFilaB(const QColor& c);
    void setColorFoco(const QColor& c);

    // What the grid shows: columns, their titles and the text of a cell.
    int columnCount() const;
    int rowCount() const;
    QString columnTitle(int column) const;
    QString cellText(int row, int column) const;

    TNotifyEvent OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DataSetTableModel;
    void wire();
    void rebuild();
    void followCursor();
    void fitColumns();
    QPointer<TDataSource> m_source;
    QPointer<TDataSet> m_wired;
    QVector<QMetaObject::Connection> m_links;
    QMetaObject::Connection m_sourceLink;
    QStringList m_columns;
    QColor m_colorA, m_colorB, m_colorFoco;
    DataSetTableModel* m_model;
    bool m_syncing = false;
    bool m_indicator = true;
    QStringList m_fittedTitles;  // the titles the column widths were last fitted to
    int m_currentRow = -1;
};
