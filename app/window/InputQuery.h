// The modal text-input dialog: caption, prompt (wrapped when long), one edit
// line that starts with `value`, all of it selected, taking at most 255
// characters, "OK" (the default button, also Enter) and "Cancel" (also Esc).
// Centred on the screen. While it is open Qt's loop goes on, so the thread's
// messages keep being dispatched; the other windows take no input.
#pragma once

#include <QString>

class QWidget;

constexpr int kInputQueryMaxLength = 255;

// True with the edited text in `value` when OK was chosen; false, `value`
// unchanged, on Cancel, Esc or closing the dialog.
bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value);
