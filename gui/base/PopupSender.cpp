/*
 * Sends a text to another computer by running smbclient and writing the text to its standard
 * input. Send checks the receiver, finds the program, starts it and reports success only for a
 * normal exit with code 0.
 */
#include "gui/base/PopupSender.h"

#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

bool IsDottedIpv4(const QString& text)
{
    // The pattern insists on four parts, as QHostAddress also reads shorter forms; setAddress then
    // refuses parts above 255.
    static const QRegularExpression dotted(
        QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    QHostAddress address;
    return dotted.match(text).hasMatch() && address.setAddress(text) &&
           address.protocol() == QAbstractSocket::IPv4Protocol;
}

} // namespace

QString CPopupSender::FindProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("smbclient"));
}

bool CPopupSender::IsValidReceiver(const QString& receiver)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.][A-Za-z0-9_.-]{0,14}$"));
    return IsDottedIpv4(receiver) || name.match(receiver).hasMatch();
}

QStringList CPopupSender::Arguments(const QString& receiver)
{
    // -N: never ask for a password; -I: reach an address without a name lookup.
    QStringList arguments{QStringLiteral("-N"), QStringLiteral("-M"), receiver};
    if (IsDottedIpv4(receiver))
        arguments << QStringLiteral("-I") << receiver;
    return arguments;
}

bool CPopupSender::Send(const QString& receiver, const QString& text, int timeoutMs) const
{
    if (text.isEmpty() || !IsValidReceiver(receiver))
        return false;
    const QString program = FindProgram();
    if (program.isEmpty())
        return false;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, Arguments(receiver));
    // The timeout applies to the start and to the finish separately, so a call can take about
    // twice timeoutMs.
    if (!process.waitForStarted(timeoutMs))
        return false;
    process.write(text.toUtf8());
    // Closing the channel marks the end of the message; smbclient reads its input until then.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Gives the killed process a moment to end before the QProcess is destroyed.
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
