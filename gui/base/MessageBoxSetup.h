#pragma once
// Buttons, icon and answers of the program's message boxes, from the flags of AppMessageBox
// (buttons | icon | 0x100 for the second button as default). Button texts are translated.
class QMessageBox;

// Set the title first: the box is made wide enough to show all of it.
void SetUpMessageBox(QMessageBox& box, int flags);
// The BOX_ANSWER_* of what QMessageBox::exec returned.
int MessageBoxAnswer(int execResult);
