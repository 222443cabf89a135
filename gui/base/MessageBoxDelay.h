#pragma once
// A message box whose caption counts the seconds down ("Caption (10)", "(9)", ... "(0)") and
// that, with auto-answer, answers itself at 0: Yes when it has a Yes button, else OK, else it
// stays open. A negative count is shown as it is and never counts down.
#include <QMessageBox>
#include <QTimer>

class CMessageBoxDelay : public QMessageBox {
    Q_OBJECT
public:
    explicit CMessageBoxDelay(QWidget* owner = nullptr);

    // Shows the box modally; its answer (a BOX_ANSWER_*). flags as for AppMessageBox.
    int Show(const QString& text, const QString& caption, int seconds, bool autoAnswer, int flags);
    // Sets the box up as Show does, without showing it (Show calls it).
    void Prepare(const QString& text, const QString& caption, int seconds, bool autoAnswer,
                 int flags);
    static QString FormatCountdown(int seconds);

    int SecondsLeft() const { return m_secondsLeft; }

private:
    void OnTimer();

    int m_secondsLeft = 0;
    bool m_autoAnswer = false;
    QString m_baseCaption;
    QTimer m_countdown;
};

// One box with auto-answer on. Callable from any thread: from another thread the box is
// shown on the GUI thread and the caller waits until it is closed.
int MessageBoxDelay(QWidget* owner, const QString& text, const QString& caption, int flags,
                    int seconds);
