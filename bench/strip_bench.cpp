// Thumbnails of pasted photos in the attachment strip: 20 camera-sized JPEGs (4000 × 3000, colour
// at half size both ways, as phones write them) shown as strip thumbnails at display scale 2
// (144 × 96 pixels, filled and cropped), through the strip's thumbnail model and the core's cache,
// with the benchmark's thread as the main queue and decoding on a background thread. Beside it the
// decoder's floor on the same bytes: libvips' own thumbnail call to the same box in process, and
// the vipsthumbnail command once per photo. Reported: the cost of each thumbnail, the main
// queue's longest single stall while they load (the composer stays responsive when it is short),
// and how the whole grows when the number of photos doubles (10, 20, 40).

#include "Quorl/Composer/Thumbnail.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Thumbnails.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchSupport.hpp"
#include "tests/Platform/ThreadedScheduler.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorl {
namespace {

// A photo-like JPEG of 4000 × 3000 pixels, quality 90, 4:2:0; `seed` shifts the gradient so each
// photo's bytes differ.
std::string photo(int seed) {
  Images::start();
  const int width = 4000;
  const int height = 3000;
  VipsImage* xy = nullptr;
  VipsImage* noise = nullptr;
  VipsImage* scaled = nullptr;
  VipsImage* joined = nullptr;
  VipsImage* noisy = nullptr;
  VipsImage* cast = nullptr;
  vips_xyz(&xy, width, height, nullptr);
  vips_gaussnoise(&noise, width, height, "mean", 128.0 + seed, "sigma", 12.0, nullptr);
  vips_linear1(xy, &scaled, 255.0 / width, seed, nullptr);
  VipsImage* parts[2] = {scaled, noise};
  vips_bandjoin(parts, &joined, 2, nullptr);
  vips_add(joined, noise, &noisy, nullptr);
  vips_cast_uchar(noisy, &cast, nullptr);
  void* buffer = nullptr;
  std::size_t length = 0;
  if (vips_jpegsave_buffer(cast, &buffer, &length, "Q", 90, "subsample_mode",
                           VIPS_FOREIGN_SUBSAMPLE_ON, nullptr) != 0) {
    throw std::runtime_error(vips_error_buffer());
  }
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  for (VipsImage* image : {xy, noise, scaled, joined, noisy, cast}) g_object_unref(image);
  return bytes;
}

const std::vector<std::string>& photos(std::size_t count) {
  static std::vector<std::string> made;
  while (made.size() < count) made.push_back(photo(static_cast<int>(made.size())));
  return made;
}

// A library file holding the photos.
struct StoredPhotos {
  explicit StoredPhotos(std::size_t count) {
    library = Library::open(scratch.file("library.sqlite3"));
    library->transaction([&] {
      for (std::size_t i = 0; i < count; ++i)
        ids.push_back(AttachmentStore(*library).store(photos(count)[i]));
    });
  }
  bench::Scratch scratch;
  std::unique_ptr<Library> library;
  std::vector<std::string> ids;
};

// The strip's thumbnails of `count` photos from a cold cache, as a paste shows them.
void StripThumbnails(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  StoredPhotos stored(count);
  double stall = 0;
  for (auto _ : state) {
    testing::ThreadedScheduler scheduler;
    Thumbnails cache(*stored.library, scheduler);
    std::vector<std::unique_ptr<Thumbnail>> strip;
    for (const std::string& id : stored.ids) {
      strip.push_back(std::make_unique<Thumbnail>(*stored.library, cache, scheduler));
      strip.back()->show(id, std::nullopt, 2);
    }
    const auto loaded = [&] {
      return std::all_of(strip.begin(), strip.end(), [](const auto& thumbnail) {
        return thumbnail->state().get().phase != Thumbnail::Phase::loading;
      });
    };
    while (!loaded()) scheduler.runDue(std::chrono::milliseconds(50));
    for (const auto& thumbnail : strip) {
      const auto& picture = thumbnail->state().get().picture;
      // The core decodes to cover the box; the view crops.
      if (!picture || picture->width < 144 || picture->height < 96)
        state.SkipWithError("no thumbnail");
    }
    stall = std::max(stall, scheduler.longestItem);
  }
  state.counters["s_per_thumbnail"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["longest_main_stall_ms"] = stall;
  state.SetLabel(std::to_string(count) + " photos");
}
BENCHMARK(StripThumbnails)->Arg(10)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: libvips' own thumbnail of each photo to the same 144 × 96 box, filled and cropped,
// in process and one after another.
void LibvipsThumbnails(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto& bytes = photos(count);
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      VipsImage* out = nullptr;
      if (vips_thumbnail_buffer(const_cast<char*>(bytes[i].data()), bytes[i].size(), &out, 144,
                                "height", 96, "crop", VIPS_INTERESTING_CENTRE, nullptr) != 0) {
        state.SkipWithError("no thumbnail");
        break;
      }
      std::size_t length = 0;
      void* memory = vips_image_write_to_memory(out, &length);
      benchmark::DoNotOptimize(memory);
      g_free(memory);
      g_object_unref(out);
    }
  }
  state.counters["s_per_thumbnail"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(LibvipsThumbnails)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command-line peer: one vipsthumbnail run per photo to the same box.
void VipsthumbnailCommand(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  bench::Scratch scratch;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < count; ++i) {
    inputs.push_back(scratch.file("photo" + std::to_string(i) + ".jpg").string());
    std::ofstream(inputs.back(), std::ios::binary) << photos(count)[i];
  }
  for (auto _ : state) {
    for (const std::string& input : inputs) {
      auto child =
          Process::spawn({.arguments = {"vipsthumbnail", input, "--size", "144x96", "--smartcrop",
                                        "centre", "-o", scratch.file("thumbnail.png").string()},
                          .environment = inheritableEnvironment()});
      child->closeInput();
      std::string ignored;
      while (child->read(ignored, 1 << 16, std::chrono::milliseconds(5000)) ==
             Process::ReadStatus::data) {
      }
      child->end();
    }
  }
  state.counters["s_per_thumbnail"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(VipsthumbnailCommand)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace quorl
