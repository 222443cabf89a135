#pragma once
// This GUI's end of the instance link (shell/GuiInstanceLink.h): answers PATH, and turns
// ACTIVATE, APP_EXIT and NOTICE into signals on the GUI thread. Connections from other users are
// closed unanswered.
#include <QLocalServer>
#include <QObject>

class CGuiInstance : public QObject {
    Q_OBJECT
public:
    explicit CGuiInstance(QObject* parent = nullptr);
    ~CGuiInstance() override;

    // Listens on this process's socket; false when the runtime folder is unusable.
    bool Listen();
    QString SocketPath() const { return m_path; }

signals:
    void activateRequested();
    void exitRequested();
    // The updater found a new version (text already translated).
    void noticeReceived(const QString& text);

private:
    void OnConnection();

    QLocalServer m_server;
    QString m_path;
};
