// Model icons as the drawers and headers paint them: 13-point icons for the models of nine makers,
// painted onto a picture through `paintModelIcon`. Measured in one run: icons already drawn once
// (the tinted pictures cached, as every frame after the first finds them), a first frame (the
// cache emptied before it, so each maker's SVG is drawn once), one icon drawn from its SVG alone,
// and beside them the peer, the drawing the icons replace: a provider's initial in a ring (the
// fallback of a model without an icon), which lays a glyph out each time. The frames run at
// 1,000, 2,000 and 4,000 icons, so the growth when the count doubles shows.

#include "Quorl/Transcript/Widgets/ModelIcon.hpp"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>

#include <array>
#include <string>

namespace quorl {
namespace {

void application() {
  static int argc = 1;
  static char name[] = "model_icon_bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication app(argc, argv);
}

constexpr std::array<const char*, 9> makers = {
    "anthropic/claude-sonnet-4", "openai/gpt-4.1",    "google/gemini-2.5-pro",
    "meta-llama/llama-4",        "mistralai/mistral", "deepseek/deepseek-r1",
    "qwen/qwen3-235b",           "x-ai/grok-4",       "nvidia/nemotron-70b"};
// Models no icon names: the initial in a ring, as every model was drawn before.
constexpr std::array<const char*, 9> unnamed = {"vendor/alpha", "supplier/beta", "studio/gamma",
                                                "lab/delta",    "house/epsilon", "works/zeta",
                                                "guild/eta",    "forge/theta",   "atelier/iota"};

template <std::size_t N>
void paintIcons(benchmark::State& state, const std::array<const char*, N>& models, bool cold) {
  application();
  const auto count = static_cast<int>(state.range(0));
  QImage canvas(400, 400, QImage::Format_ARGB32_Premultiplied);
  const QColor tint(90, 90, 100);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      QPixmapCache::clear();
      state.ResumeTiming();
    }
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    for (int i = 0; i < count; ++i) {
      const double x = (i % 25) * 16.0;
      const double y = ((i / 25) % 25) * 16.0;
      paintModelIcon(painter, QRectF(x, y, 13, 13), models[static_cast<std::size_t>(i) % N], tint);
    }
    painter.end();
    benchmark::DoNotOptimize(canvas.constBits());
  }
  state.counters["us_per_icon"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_IconsCached(benchmark::State& state) {
  paintIcons(state, makers, false);
}
void BM_FirstFrame(benchmark::State& state) {
  paintIcons(state, makers, true);
}
// One icon from its SVG, nothing cached.
void BM_OneIconFromSVG(benchmark::State& state) {
  application();
  QImage canvas(32, 32, QImage::Format_ARGB32_Premultiplied);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QPixmapCache::clear();
    state.ResumeTiming();
    QPainter painter(&canvas);
    paintModelIcon(painter, QRectF(0, 0, 13, 13), makers[i++ % makers.size()], Qt::black);
    painter.end();
    benchmark::DoNotOptimize(canvas.constBits());
  }
}
void BM_PeerInitialInRing(benchmark::State& state) {
  paintIcons(state, unnamed, false);
}

BENCHMARK(BM_IconsCached)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrame)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneIconFromSVG)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerInitialInRing)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quorl
