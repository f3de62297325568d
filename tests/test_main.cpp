// Runs the core's tests in French, the language their expected messages are written in,
// whatever the language of the machine that runs them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Text.h"

int main(int Argc, char** Argv) {
    ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
    ::setenv("LANGUAGE", "fr", 1);
    q::SetupLanguage();
    testing::InitGoogleTest(&Argc, Argv);
    return RUN_ALL_TESTS();
}
