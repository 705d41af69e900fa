#pragma once
// The shell's window: it embeds the parameter form of a loaded report module, keeps the
// module sized to its window (CambiarTamano), shows the form's caption as its title, and
// unloads the module and closes when the form closes.
#include "ModuleLoader.h"
#include <QMainWindow>
#include <QPointer>

class ShellWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ShellWindow(ModuleLoader& module);
    ~ShellWindow() override;

    // Embeds the window the load entry answered: in this process it is a widget we adopt;
    // a window of another process is wrapped in a container.
    void Embed(uint32_t handle);
    // VOpUnLoadDll once, if the module is loaded; the form goes with it.
    void ReleaseModule();
    void SetLoaded() { m_loaded = true; }
    bool Loaded() const { return m_loaded; }
    QWidget* Form() const { return m_form.data(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SendSize();
    ModuleLoader& m_module;
    QPointer<QWidget> m_form;
    bool m_loaded = false;
};
