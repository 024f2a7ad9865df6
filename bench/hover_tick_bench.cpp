// The cost of one hover tick (it runs about nine times a second for the life
// of the process), measured on the recording fake shell so only the back
// end's own work is counted.
#include <benchmark/benchmark.h>

#include "app/hover.h"
#include "platform/fake/fake_shell.h"

namespace {

void run(benchmark::State& state, double cursor_dx, double width) {
    qv::platform::FakeShell shell;
    shell.monitors = {{"a", {0, 0, 3024, 1964}, {0, 50, 3024, 1914}, 2.0},
                      {"b", {-1920, 0, 1920, 1080}, {-1920, 25, 1920, 1055}, 1.0}};
    qv::platform::WindowSpec spec;
    spec.label = "main";
    spec.width = width;
    spec.height = 200;
    shell.create_window(spec, nullptr);
    auto& w = *shell.window("main");
    w.position = {3024 - w.size.width, 178};
    shell.cursor = qv::platform::PointF{w.position.x + w.size.width + cursor_dx, 190};
    qv::app::App app(shell);
    app.popover.set_expand_rows({0, 1, 2, 3});
    qv::app::HoverCells cells;
    for (auto _ : state) {
        qv::app::hover_tick(app, cells);
        benchmark::DoNotOptimize(shell.take_emitted());
        shell.calls.clear();
    }
}

void BM_HoverTickOnRail(benchmark::State& state) { run(state, -10, 34); }
void BM_HoverTickCursorElsewhere(benchmark::State& state) { run(state, -4000, 34); }

}  // namespace

BENCHMARK(BM_HoverTickOnRail);
BENCHMARK(BM_HoverTickCursorElsewhere);
BENCHMARK_MAIN();
