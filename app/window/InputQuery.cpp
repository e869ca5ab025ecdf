/*
 * Builds a text-input dialog on the stack, adjusts its inner widgets, centres it and runs it
 * modally.
 */
#include "app/window/InputQuery.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>

bool InputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(value);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    // QInputDialog has no length limit of its own; its one line edit has.
    if (auto* edit = dialog.findChild<QLineEdit*>()) {
        // The limit comes before the selection, because setMaxLength cuts a longer starting text
        // and drops any selection when it does.
        edit->setMaxLength(kInputQueryMaxLength);
        edit->selectAll();
    }
    if (auto* label = dialog.findChild<QLabel*>()) label->setWordWrap(true);
    // Sized before it is centred: the move below uses the dialog's width and height.
    dialog.adjustSize();
    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    value = dialog.textValue();
    return true;
}
