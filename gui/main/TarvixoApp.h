#pragma once
// The GUI's start after the command-line modes: settings, repair of local addresses, the
// system service when configured, the start-up password, the account store, the engine in
// this process unless it runs as a service, first-run defaults, the hand-over to a GUI of
// the same program that already runs, and the main window.
#include <QLocale>

#include <memory>

class CTarvixoDlg;
class CGuiInstance;

class CTarvixoApp {
public:
    CTarvixoApp();
    ~CTarvixoApp();

    // True when the main window exists and the event loop shall run.
    bool InitInstance();
    // The event loop, then the orderly end of the engine link; the exit code.
    int Run();

    CTarvixoDlg* MainWindow() const { return m_mainWindow.get(); }

    // The locale the first-run defaults read (tests replace it).
    QLocale UiLocale = QLocale::system();

private:
    std::unique_ptr<CGuiInstance> m_instance;
    std::unique_ptr<CTarvixoDlg> m_mainWindow;
};
