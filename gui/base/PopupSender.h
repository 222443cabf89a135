#pragma once
// Pop-up messages to client computers through smbclient's message mode (-M). The receiver is
// often a computer name that a client reported about itself, so it is checked before it
// reaches the command line: only a dotted IPv4 address or a plain computer name passes, and
// smbclient runs from an argument vector, never through a shell.
#include <QString>
#include <QStringList>

class CPopupSender {
public:
    // The program looked up in PATH; empty when smbclient is not installed.
    static QString FindProgram();
    static bool IsAvailable() { return !FindProgram().isEmpty(); }

    // A dotted IPv4 address, or 1 to 15 of [A-Za-z0-9_.-] not starting with '-'.
    static bool IsValidReceiver(const QString& receiver);
    // smbclient's arguments for a valid receiver.
    static QStringList Arguments(const QString& receiver);

    // Runs smbclient with the text (UTF-8) on its standard input; gives up after the timeout.
    // False for an invalid receiver, an empty text, a missing program or a failed run.
    bool Send(const QString& receiver, const QString& text, int timeoutMs = 10000) const;
};
