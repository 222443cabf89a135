/*
 * Runs a modal message box with a one-second timer beside it. Show prepares the box, starts the
 * timer and blocks in exec, while OnTimer rewrites the caption and at 0 clicks a button, which
 * ends exec like a user's click. MessageBoxDelay wraps this for callers on other threads.
 */
#include "gui/base/MessageBoxDelay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QThread>

#include "gui/base/GuiHooks.h"
#include "gui/base/MessageBoxSetup.h"

namespace {

constexpr int COUNTDOWN_MS = 1000;

} // namespace

CMessageBoxDelay::CMessageBoxDelay(QWidget* owner) : QMessageBox(owner)
{
    m_countdown.setInterval(COUNTDOWN_MS);
    connect(&m_countdown, &QTimer::timeout, this, &CMessageBoxDelay::OnTimer);
}

QString CMessageBoxDelay::FormatCountdown(int seconds)
{
    return QStringLiteral(" (%1)").arg(seconds);
}

void CMessageBoxDelay::Prepare(const QString& text, const QString& caption, int seconds,
                               bool autoAnswer, int flags)
{
    m_autoAnswer = autoAnswer;
    m_secondsLeft = seconds;
    m_baseCaption = caption;
    setText(text);
    // The caption comes before SetUpMessageBox, which measures the title, count included, to set
    // the box's width.
    setWindowTitle(caption + FormatCountdown(seconds));
    SetUpMessageBox(*this, flags);
}

int CMessageBoxDelay::Show(const QString& text, const QString& caption, int seconds,
                           bool autoAnswer, int flags)
{
    Prepare(text, caption, seconds, autoAnswer, flags);
    m_countdown.start();
    const int result = exec();
    m_countdown.stop();
    return MessageBoxAnswer(result);
}

void CMessageBoxDelay::OnTimer()
{
    if (m_secondsLeft > 0) {
        --m_secondsLeft;
        setWindowTitle(m_baseCaption + FormatCountdown(m_secondsLeft));
    }
    // A negative count leaves here on each tick. A count of 1 shows 0 and is answered in the same
    // tick.
    if (m_secondsLeft != 0)
        return;
    m_countdown.stop();
    if (!m_autoAnswer)
        return;
    // Yes is tried before OK: the first button the box has answers it.
    if (QAbstractButton* yes = button(QMessageBox::Yes))
        yes->click();
    else if (QAbstractButton* ok = button(QMessageBox::Ok))
        ok->click();
}

int MessageBoxDelay(QWidget* owner, const QString& text, const QString& caption, int flags,
                    int seconds)
{
    QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return BOX_ANSWER_OK;
    // The owner can be deleted before the box is made on the GUI thread; the box then has no
    // parent.
    QPointer<QWidget> guardedOwner(owner);
    auto show = [&] {
        CMessageBoxDelay box(guardedOwner.data());
        return box.Show(text, caption, seconds, true, flags);
    };
    // A blocking queued call to the thread it is made from would deadlock, so the GUI thread shows
    // the box directly.
    if (QThread::currentThread() == app->thread())
        return show();
    int result = BOX_ANSWER_OK;
    QMetaObject::invokeMethod(
        app, [&] { result = show(); }, Qt::BlockingQueuedConnection);
    return result;
}
