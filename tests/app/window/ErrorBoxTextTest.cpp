// The rules of the default error box: its title from the program file's name
// and the full stop appended to its message.
#include <gtest/gtest.h>

#include <string>

#include "app/window/ErrorBoxText.h"

namespace {

TEST(ErrorBoxText, TitleIsTheFileNameCutAtItsFirstFullStopWithLaterLettersInLowerCase) {
    struct Case {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/local/bin/commtest", "commtest"},
        {"/x/Project1.exe", "Project1"},
        {"/x/COMMTEST", "Commtest"},
        {"/a.b/My.Prog.exe", "My"},
        {"/x/TestApp.tar.gz", "Testapp"},
        {"relative/ТестПрог.bin", "Тестпрог"},
        {"/x/.hidden", ""},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgramTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
    }
}

TEST(ErrorBoxText, FullStopIsAppendedOnlyAfterACharacterAboveTheFullStop) {
    struct Case {
        std::string message;
        std::string shown;
    } cases[] = {
        // "Ошибка открытия порта" in Windows-1251: ends in a letter above '.'.
        {"\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xEF\xEE\xF0\xF2\xE0",
         "\xCE\xF8\xE8\xE1\xEA\xE0 \xEE\xF2\xEA\xF0\xFB\xF2\xE8\xFF \xEF\xEE\xF0\xF2\xE0."},
        // "Неверный указатель. ": ends in a blank (32), no full stop.
        {"\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF3\xEA\xE0\xE7\xE0\xF2\xE5\xEB\xFC. ",
         "\xCD\xE5\xE2\xE5\xF0\xED\xFB\xE9 \xF3\xEA\xE0\xE7\xE0\xF2\xE5\xEB\xFC. "},
        {"Unable to create Read thread", "Unable to create Read thread."},
        {"Done.", "Done."},
        {"Really-", "Really-"},
        {"Listed,", "Listed,"},
        {"Path /", "Path /."},  // '/' is 47, one above '.'
        {"I/O error 103", "I/O error 103."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageWithFullStop(c.message), c.shown) << c.message;
}

}  // namespace
