// For the end-to-end test (--memo-dump FILE): the memo's text, as UTF-8, is
// written to FILE whenever a received chunk was added and when the window is
// destroyed. Each write replaces the file whole (a new file renamed over the
// old), so a reader never sees half a text.
#pragma once

#include <QObject>
#include <QString>

class TForm1;

class MemoDump : public QObject {
    Q_OBJECT

  public:
    MemoDump(TForm1& form, QString fileName);
    ~MemoDump() override;
    void Write();

  private:
    TForm1& FForm;
    QString FFileName;
};
