#pragma once
// Labels and edits, plain and data-bound.
#include "platform/Namespace.h"
#include "platform/ControlBase.h"
#include "platform/Data.h"
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

PLATFORM_BEGIN_NAMESPACE

class TLabel : public TControlT<QLabel> {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent, const QString& name = QString());
    QString Caption() const { return text(); }
    void setCaption(const QString& caption);
    bool AutoSize = true;  // the label takes the size of its caption
    QWidget* FocusControl() const { return m_focusControl.data(); }
    void setFocusControl(QWidget* control);

    void Click();
    TNotifyEvent OnClick, OnDblClick;
    TMouseDownEvent OnMouseDown;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // A label of fixed size elides a caption too long for it and shows it whole as its hint.
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> m_focusControl;
};

class TEdit : public TControlT<QLineEdit> {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent, const QString& name = QString());
    QString Text() const { return text(); }
    void setText(const QString& text) { QLineEdit::setText(text); }  // runs OnChange when it differs
    int MaxLength() const { return m_maxLength; }
    void setMaxLength(int length);  // 0: no limit
    bool ReadOnly() const { return isReadOnly(); }
    void setReadOnly(bool readOnly) { QLineEdit::setReadOnly(readOnly); }

    // What happens when focus leaves the edit or a key is typed, as the user's action does.
    void DoExit();
    void DoKeyPress(QChar& key);

    TNotifyEvent OnChange, OnEnter, OnExit;
    // Key is the typed character (backspace is 8, Enter 13); set it to 0 to discard the key,
    // or to another character to type that one instead.
    TKeyPressEvent OnKeyPress;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_maxLength = 0;
};

// An edit that shows one field of a data source's current record.
class TDBEdit : public TEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent, const QString& name = QString());
    TDataSource* DataSource() const { return m_source.data(); }
    void setDataSource(TDataSource* source);
    QString DataField() const { return m_field; }
    void setDataField(const QString& field);
    TField* Field() const;  // nullptr while the dataset is closed or has no such field

private:
    void refresh();
    QPointer<TDataSource> m_source;
    QMetaObject::Connection m_link;
    QString m_field;
};

PLATFORM_END_NAMESPACE
