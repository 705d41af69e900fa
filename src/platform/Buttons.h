#pragma once
// Push buttons (with modal results and glyphs) and speed buttons, which never take the focus.
#include "platform/Namespace.h"
#include "platform/Forms.h"
#include <QPushButton>
#include <QPointer>
#include <QToolButton>

PLATFORM_BEGIN_NAMESPACE

class TButton : public TControlT<QPushButton> {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent, const QString& name = QString());
    QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    int ModalResult = mrNone;
    bool Cancel = false;  // Escape clicks it
    bool Default() const { return isDefault(); }  // Enter clicks it; setDefault(bool)

    // Sets the parent form's modal result to ModalResult (when it has one), runs OnClick,
    // then lets a modal form close with that result.
    virtual void Click();
    TNotifyEvent OnClick;
};

class TBitBtn : public TButton {
    Q_OBJECT
public:
    explicit TBitBtn(QWidget* parent, const QString& name = QString());
    // A glyph of numGlyphs images side by side: normal, then disabled.
    void setGlyph(const QPixmap& glyph, int numGlyphs = 1);
};

class TSpeedButton : public TControlT<QToolButton> {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent, const QString& name = QString());
    QString Caption() const { return text(); }
    void setCaption(const QString& caption);
    bool Flat() const { return autoRaise(); }
    void setFlat(bool flat) { setAutoRaise(flat); }
    void setGlyph(const QPixmap& glyph, int numGlyphs = 1);

    virtual void Click();
    TNotifyEvent OnClick;

    // The edit this button serves, as a combo box's arrow serves its text: Alt+Down or F4 in
    // it clicks the button (a speed button takes no focus, so these are the keyboard's way to
    // it), and the tool tip names those keys after the hint.
    void setDropDownEdit(QWidget* edit);
    QWidget* dropDownEdit() const { return m_dropDownEdit; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_dropDownEdit;
};

PLATFORM_END_NAMESPACE
