#pragma once
// Small pieces the engine's windows share: counts in their messages, a status line that never
// widens its window, tool bar widgets that also show in the tool bar's overflow menu, and the
// windows' remembered choices.

#include <QLabel>
#include <QSettings>
#include <QWidgetAction>
#include <functional>
#include <memory>

namespace rpt {

// "1 página", "2 páginas": the count with its noun in number.
QString counted(int n, const QString& one, const QString& many);

// A one-line text that is cut in the middle with an ellipsis when it does not fit, instead of
// asking its window for the room; the whole text is its tool tip unless one is given.
class StatusLabel : public QLabel
{
    Q_OBJECT
public:
    explicit StatusLabel(QWidget* parent = nullptr);
    void setStatus(const QString& text, const QString& toolTip = {});
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A tool bar widget made afresh for each place the action shows: the tool bar, and the overflow
// menu it folds into when the window is narrow.
class ToolWidgetAction : public QWidgetAction
{
    Q_OBJECT
public:
    ToolWidgetAction(const std::function<QWidget*(QWidget* parent)>& make, QObject* parent);

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    std::function<QWidget*(QWidget*)> m_make;
};

// The choices the windows remember between sessions.
std::unique_ptr<QSettings> windowSettings();

} // namespace rpt
