/*
 * Rewrites a file with the memo's whole text on each signal from the form.
 */
#include "app/window/MemoDump.h"

#include <QSaveFile>

#include "app/window/Unit1.h"

MemoDump::MemoDump(TForm1& form, QString fileName) : FForm(form), FFileName(std::move(fileName)) {
    connect(&FForm, &TForm1::MemoLineAdded, this, &MemoDump::Write);
}

// The form must still exist here, since Write reads its memo.
MemoDump::~MemoDump() { Write(); }

void MemoDump::Write() {
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(FForm.Memo1->toPlainText().toUtf8());
    file.commit();
}
