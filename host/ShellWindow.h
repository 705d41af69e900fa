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
    void embed(uint32_t handle);
    // VOpUnLoadDll once, if the module is loaded; the form goes with it.
    void releaseModule();
    void setLoaded() { m_loaded = true; }
    bool loaded() const { return m_loaded; }
    QWidget* form() const { return m_form.data(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendSize();
    ModuleLoader& m_module;
    QPointer<QWidget> m_form;
    bool m_loaded = false;
};
