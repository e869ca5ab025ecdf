/*
 * Derives the error box's title from the program's file path.
 */
#include "app/window/ErrorBoxText.h"

#include <QFileInfo>

QString ProgramTitle(const QString& programFilePath) {
    QString title = QFileInfo(programFilePath).fileName();
    const qsizetype stop = title.indexOf(u'.');
    // A name that begins with a full stop gives an empty title.
    if (stop >= 0) title.truncate(stop);
    if (title.size() > 1) title = title.left(1) + title.mid(1).toLower();
    return title;
}
