// The app's tests run inside one headless QGuiApplication.

#include "Support/Ui/UiTestHarness.hpp"

int main(int argc, char** argv) { return yelk::uitest::runUiTests(argc, argv); }
