/*
 * Joins two sources, Qt's commitDataRequest and logind's D-Bus signal, into Announce, whose flag
 * lets only the first of them emit sessionEnding.
 */
#include "gui/main/SessionEndWatch.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QSessionManager>

CSessionEndWatch::CSessionEndWatch(QObject* parent) : QObject(parent)
{
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { Announce(); });
    QDBusConnection::systemBus().connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForShutdown"),
        this, SLOT(OnPrepareForShutdown(bool)));
}

void CSessionEndWatch::OnPrepareForShutdown(bool starting)
{
    // logind also sends this signal with false, which does not mean that an ending begins.
    if (starting)
        Announce();
}

void CSessionEndWatch::Announce()
{
    if (m_announced)
        return;
    m_announced = true;
    emit sessionEnding();
}
