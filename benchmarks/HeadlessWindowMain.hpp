#pragma once
// The main function of the benchmarks that draw the app's QML headless, with
// the software renderer (the slowest the app can draw with).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQuickWindow>

namespace yelk::benchmarks {

inline int runHeadless(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace yelk::benchmarks
