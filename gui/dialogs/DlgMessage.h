#pragma once
// A short pop-up message to one client computer. The text holds at most 300 characters (cut
// as it is typed or pasted, with the caret kept at the end). OK sends it when both the text
// and the address are filled in and closes the dialog either way; an address that is neither
// an IPv4 address nor a computer name is refused with a message and nothing is sent.
#include <QString>

#include <memory>

#include "gui/base/DlgBasic.h"

namespace Ui {
class DlgMessage;
}

class CDlgMessage : public CDlgBasic {
    Q_OBJECT
public:
    static constexpr int MaxMessageLength = 300;

    explicit CDlgMessage(QWidget* parent = nullptr);
    ~CDlgMessage() override;

    void SetClientAddress(const QString& address);
    QString ClientAddress() const;
    QString Message() const;

    void accept() override;

private:
    void LimitMessage();

    std::unique_ptr<Ui::DlgMessage> m_ui;
};
