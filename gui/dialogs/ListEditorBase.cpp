/*
 * Keeps a name combo box in step with a record list it reaches only through the subclass's virtual
 * calls. Save, New, Delete, choosing a name and OK all pass through OnSave, which reads the
 * controls, appends the record if it is new and stores its fields. m_current equal to
 * RecordCount() marks a new record not yet in the list. AttachList must run before ResetList,
 * which starts the position remap afresh.
 */
#include "gui/dialogs/ListEditorBase.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

namespace {

constexpr int NewButton = 1162;
constexpr int SaveButton = 1132;
constexpr int DeleteButton = 203;

} // namespace

CListEditorBase::CListEditorBase(QWidget* parent) : CDlgBasic(parent) {}

void CListEditorBase::AttachList(QComboBox* nameCombo, QAbstractButton* newButton,
                                 int maxNameLength)
{
    m_nameCombo = nameCombo;
    m_newButton = newButton;
    m_nameCombo->lineEdit()->setMaxLength(maxNameLength);
    // textEdited reports typing only, not text set by the program, so m_name survives the combo
    // changing its own text.
    connect(m_nameCombo->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_name = text.toStdString(); });
    connect(m_nameCombo, &QComboBox::activated, this, &CListEditorBase::OnSelChange);
}

void CListEditorBase::ResetList(int current)
{
    const int count = RecordCount();
    m_remap = ListIndexRemap(count);
    m_nameCombo->clear();
    for (int i = 0; i < count; ++i)
        m_nameCombo->addItem(QString::fromStdString(RecordName(i)));
    if (count == 0)
        LoadNewRecord();
    else
        LoadRecord(std::clamp(current, 0, count - 1));
    m_newButton->setEnabled(true);
}

void CListEditorBase::LoadRecord(int index)
{
    m_current = index;
    m_name = RecordName(index);
    LoadFields(index);
    ShowName();
    ShowControls();
}

void CListEditorBase::LoadNewRecord()
{
    m_current = RecordCount();
    m_name = NewNamePrefix() + std::to_string(RecordCount() + 1);
    LoadNewFields();
    ShowName();
    ShowControls();
}

void CListEditorBase::ShowName()
{
    // A new record has no item to select. The text is set last because selecting an item
    // overwrites it.
    if (m_current < m_nameCombo->count())
        m_nameCombo->setCurrentIndex(m_current);
    m_nameCombo->setEditText(QString::fromStdString(m_name));
}

void CListEditorBase::OnSave()
{
    ReadControls();
    const QString name = QString::fromStdString(m_name);
    if (m_current < RecordCount()) {
        // Replacing the item disturbs the selection. Within OnSelChange that is already the newly
        // chosen entry, so it is put back rather than set to m_current.
        const int selected = m_nameCombo->currentIndex();
        m_nameCombo->removeItem(m_current);
        m_nameCombo->insertItem(m_current, name);
        if (selected >= 0)
            m_nameCombo->setCurrentIndex(selected);
    } else {
        m_current = RecordCount();
        AppendRecord();
        m_remap.Append();
        m_nameCombo->addItem(name);
        m_nameCombo->setCurrentIndex(m_current);
    }
    StoreFields(m_current);
    m_nameCombo->setEditText(name);
    m_newButton->setEnabled(true);
}

void CListEditorBase::OnNew()
{
    OnSave();
    LoadNewRecord();
}

void CListEditorBase::OnSelChange(int item)
{
    OnSave();
    if (item < 0 || item >= RecordCount())
        return;
    LoadRecord(item);
}

void CListEditorBase::OnDelete()
{
    // Saving first puts an unsaved new record into the list, so the removal below treats it like
    // any other.
    OnSave();
    if (m_current < 0 || m_current >= RecordCount())
        return;
    m_nameCombo->removeItem(m_current);
    EraseRecord(m_current);
    m_remap.Remove(m_current);
    // Deleting index 2 of 3 shows index 1 next; deleting the sole record gives -1 and so a new
    // record.
    if (m_current == RecordCount())
        --m_current;
    if (m_current < 0)
        LoadNewRecord();
    else
        LoadRecord(m_current);
    m_newButton->setEnabled(true);
}

bool CListEditorBase::OnCommand(int commandId)
{
    switch (commandId) {
    case NewButton: OnNew(); return true;
    case SaveButton: OnSave(); return true;
    case DeleteButton: OnDelete(); return true;
    default: return CDlgBasic::OnCommand(commandId);
    }
}

void CListEditorBase::accept()
{
    OnSave();
    CDlgBasic::accept();
}
