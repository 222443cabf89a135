/*
 * Collects an address and a text and passes them to SendPopupMessage on OK. LimitMessage runs at
 * each change of the text, so Message returns text that is already within the limit when accept
 * reads it.
 */
#include "gui/dialogs/DlgMessage.h"

#include <QDialogButtonBox>
#include <QSignalBlocker>

#include "core/Language.h"
#include "gui/base/GuiHooks.h"
#include "gui/base/PopupSender.h"
#include "ui_DlgMessage.h"

CDlgMessage::CDlgMessage(QWidget* parent)
    : CDlgBasic(parent), m_ui(std::make_unique<Ui::DlgMessage>())
{
    m_ui->setupUi(this);
    connect(m_ui->messageEdit, &QPlainTextEdit::textChanged, this, &CDlgMessage::LimitMessage);
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &CDlgMessage::accept);
    connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &CDlgMessage::reject);
}

CDlgMessage::~CDlgMessage() = default;

void CDlgMessage::SetClientAddress(const QString& address) { m_ui->addressEdit->setText(address); }

// Trimmed, so an address of blanks counts as empty in accept; the message is not trimmed.
QString CDlgMessage::ClientAddress() const { return m_ui->addressEdit->text().trimmed(); }

QString CDlgMessage::Message() const { return m_ui->messageEdit->toPlainText(); }

void CDlgMessage::LimitMessage()
{
    QString text = m_ui->messageEdit->toPlainText();
    if (text.size() <= MaxMessageLength)
        return;
    // Never split a surrogate pair at the cut.
    int length = MaxMessageLength;
    // Length counts UTF-16 units. If a pair takes units 299 and 300 counted from 0, unit 299 is
    // its high half and the text is cut to 299.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    text.truncate(length);
    // Without the blocker, setPlainText would emit textChanged and enter this slot again.
    const QSignalBlocker blocker(m_ui->messageEdit);
    m_ui->messageEdit->setPlainText(text);
    m_ui->messageEdit->moveCursor(QTextCursor::End);
    m_ui->messageEdit->ensureCursorVisible();
}

void CDlgMessage::accept()
{
    const QString address = ClientAddress();
    const QString text = Message();
    if (!address.isEmpty() && !text.isEmpty()) {
        if (!CPopupSender::IsValidReceiver(address)) {
            AppMessageBox(this,
                          QString::fromStdString(Translate(
                              "The client address must be an IPv4 address or a computer name.")),
                          BOX_OK | BOX_ICON_WARNING);
            // Returns before the base accept, so the dialog stays open and the address can be
            // corrected.
            return;
        }
        SendPopupMessage(address, text);
    }
    CDlgBasic::accept();
}
