/*
 * Runs a local socket server, named by the process id, that takes one text line per connection.
 * Listen opens the socket; OnConnection checks the user of each peer, waits for a whole line,
 * answers it and closes. PATH is answered directly, the other known requests are acknowledged with
 * OK and passed on as signals, and an unknown one is closed without an answer.
 */
#include "gui/main/GuiInstance.h"

#include <QCoreApplication>
#include <QLocalSocket>

#include <filesystem>

#include "platform/ExecutablePath.h"
#include "platform/LocalMessage.h"
#include "shell/GuiInstanceLink.h"

namespace {

// NOTICE carries a translated line of text.
constexpr int MAX_REQUEST = 1024;

QByteArray ProgramPath()
{
    // With an error code canonical does not throw; if the path cannot be resolved, the unresolved
    // one is the answer.
    std::error_code error;
    const std::string path = platform::GetExecutablePath();
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    return QByteArray::fromStdString(error ? path : canonical.string());
}

} // namespace

CGuiInstance::CGuiInstance(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &CGuiInstance::OnConnection);
}

CGuiInstance::~CGuiInstance() { m_server.close(); }

bool CGuiInstance::Listen()
{
    const std::string path = GuiInstanceSocketPath(QCoreApplication::applicationPid());
    if (path.empty())
        return false;
    m_path = QString::fromStdString(path);
    // A socket of this pid can only be left over from a process that ended.
    QLocalServer::removeServer(m_path);
    // Must come before listen, which creates the socket with access for this user only.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_path);
}

void CGuiInstance::OnConnection()
{
    // Several clients may be waiting by the time the slot runs, so the queue is emptied.
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        // Connected before the user check, so that a refused socket is deleted as well.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        unsigned uid = 0;
        if (!platform::GetPeerUid(static_cast<int>(socket->socketDescriptor()), uid) ||
            uid != platform::CurrentUid()) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // An incomplete line waits for the next readyRead, but more than MAX_REQUEST bytes
            // without a line end drop the connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > MAX_REQUEST)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine(MAX_REQUEST).trimmed();
            if (request == "PATH") {
                socket->write(ProgramPath() + "\n");
            } else if (request == "ACTIVATE") {
                socket->write("OK\n");
                emit activateRequested();
            } else if (request == "APP_EXIT") {
                socket->write("OK\n");
                emit exitRequested();
            } else if (request.startsWith("NOTICE ")) {
                socket->write("OK\n");
                // Skips the seven characters of "NOTICE ". A notice without text is trimmed to
                // "NOTICE", fails the test above and gets no answer.
                emit noticeReceived(QString::fromUtf8(request.mid(7)));
            }
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}
