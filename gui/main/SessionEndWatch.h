#pragma once
// Tells when the desktop session or the machine is ending: the session manager's request to
// save (QGuiApplication::commitDataRequest) and logind's PrepareForShutdown(true) on the
// system bus. Either may be missing (no session manager, no logind); the other still speaks.
#include <QObject>

class CSessionEndWatch : public QObject {
    Q_OBJECT
public:
    explicit CSessionEndWatch(QObject* parent = nullptr);

signals:
    // Once per ending, whichever source said it first.
    void sessionEnding();

private slots:
    void OnPrepareForShutdown(bool starting);

private:
    void Announce();

    bool m_announced = false;
};
