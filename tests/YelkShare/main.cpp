// The share program's tests run inside one headless QGuiApplication.

#include <QtQml/QQmlExtensionPlugin>

#include "Support/Ui/UiTestHarness.hpp"

Q_IMPORT_QML_PLUGIN(YelkSharePlugin)

int main(int argc, char** argv) { return yelk::uitest::runUiTests(argc, argv); }
