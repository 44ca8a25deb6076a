// The app's tests run inside one headless QGuiApplication; the share
// program's window is at hand too, for the keys both programs share.

#include <QtQml/QQmlExtensionPlugin>

#include "Support/Ui/UiTestHarness.hpp"

Q_IMPORT_QML_PLUGIN(YelkSharePlugin)

int main(int argc, char** argv) { return yelk::uitest::runUiTests(argc, argv); }
