#pragma once
// Panels, group boxes, the scroll box and images.
#include "platform/Namespace.h"
#include "platform/ControlBase.h"
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>

PLATFORM_BEGIN_NAMESPACE

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TControlT<QFrame> {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent, const QString& name = QString());
    QString Caption() const { return m_caption; }
    void setCaption(const QString& caption) { m_caption = caption; update(); }
    void setBevelOuter(TBevelCut bevel);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
};

class TGroupBox : public TControlT<QGroupBox> {
    Q_OBJECT
public:
    explicit TGroupBox(QWidget* parent, const QString& name = QString());
    QString Caption() const { return title(); }
    void setCaption(const QString& caption) { setTitle(caption); }

protected:
    // The frame line runs through the middle of the caption, as the layouts' coordinates
    // expect: children placed just below the caption stand inside the frame.
    void paintEvent(QPaintEvent* event) override;
};

// Controls created with a scroll box as parent live in its scrolled area.
class TScrollBox : public TControlT<QScrollArea> {
    Q_OBJECT
public:
    explicit TScrollBox(QWidget* parent, const QString& name = QString());
    QWidget* clientArea() const { return m_area; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitArea();
    QWidget* m_area;
};

class TImage : public TControlT<QLabel> {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent, const QString& name = QString());
    void setPicture(const QPixmap& picture) { setPixmap(picture); }
    bool Stretch() const { return hasScaledContents(); }
    void setStretch(bool stretch) { setScaledContents(stretch); }
    TNotifyEvent OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

PLATFORM_END_NAMESPACE
