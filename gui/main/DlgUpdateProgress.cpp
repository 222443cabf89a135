/*
 * Shows the progress of a package download: the downloader sets the range, moves the bar and calls
 * Pump so that the window keeps painting.
 */
#include "gui/main/DlgUpdateProgress.h"

#include <QCoreApplication>
#include <QLayout>
#include <QProgressBar>

#include "ui_DlgUpdateProgress.h"

CDlgUpdateProgress::CDlgUpdateProgress(const QString& caption, QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgUpdateProgress>())
{
    m_ui->setupUi(this);
    // A caption and nothing else: the download ends the window, not the user.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    // Ties the window to its layout's size hint, so it cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    setWindowTitle(caption);
}

CDlgUpdateProgress::~CDlgUpdateProgress() = default;

QProgressBar* CDlgUpdateProgress::ProgressBar() const { return m_ui->c100; }

void CDlgUpdateProgress::SetRange(int low, int high) { m_ui->c100->setRange(low, high); }

void CDlgUpdateProgress::SetPos(int pos) { m_ui->c100->setValue(pos); }

// Handles waiting events and returns, since the download occupies the GUI thread.
void CDlgUpdateProgress::Pump() { QCoreApplication::processEvents(); }
