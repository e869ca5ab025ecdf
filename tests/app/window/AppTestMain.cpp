// The window tests run on Qt's offscreen platform inside the program's own
// application object, so that its default exception handling is in force.
#include <gtest/gtest.h>

#include "app/window/Application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
