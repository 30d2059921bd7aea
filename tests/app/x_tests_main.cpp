#include <cstdio>

#include <gtest/gtest.h>

#include "app/tavrel_application.h"

// Needs an X server: under xvfb-run, or skipped (exit 77) when there is none.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIPPED: no X server (run under xvfb-run)");
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    tavrel::TavrelApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
