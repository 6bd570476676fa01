// Thumbnails of camera-sized photos: a 256-pixel thumbnail of a 2000 × 1500 and a 4000 × 3000
// JPEG (shrink-on-load), each with full colour detail (4:4:4, what libvips writes at quality 90)
// and with its colour at half size both ways (4:2:0, what phone and most camera photos carry),
// beside libjpeg-turbo decoding the same bytes at an eighth in process
// (the floor: every coefficient is still entropy-decoded), libvips' own thumbnail call and its
// vipsthumbnail command; and a repeated request, which the cache answers without decoding.
//
// Run with --benchmark_enable_random_interleaving=true so that the forms alternate.

#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Archive/Thumbnails.hpp"
#include "QuorlCore/Platform/Images.hpp"
#include "QuorlCore/Platform/Process.hpp"
#include "QuorlCore/Platform/Scheduler.hpp"
#include "QuorlCore/Store/Library.hpp"
#include "bench/BenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <vips/vips.h>
// After <cstdio>: the header needs FILE and size_t declared.
#include <jpeglib.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sys/resource.h>

namespace quorl {
namespace {

// A photo-like JPEG: smooth gradients under sensor-like noise, at quality 90; `chroma` 420 keeps
// colour at half size both ways, 444 at full size.
const std::string& photo(int width, int height, int chroma = 444) {
  static std::map<std::pair<int, int>, std::string> made;
  auto& bytes = made[{width, chroma}];
  if (!bytes.empty()) return bytes;
  Images::start();
  VipsImage* xy = nullptr;
  VipsImage* noise = nullptr;
  VipsImage* scaled = nullptr;
  VipsImage* joined = nullptr;
  VipsImage* cast = nullptr;
  VipsImage* noisy = nullptr;
  vips_xyz(&xy, width, height, nullptr);
  vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 12.0, nullptr);
  vips_linear1(xy, &scaled, 255.0 / width, 0, nullptr);
  VipsImage* parts[2] = {scaled, noise};
  vips_bandjoin(parts, &joined, 2, nullptr);
  // The same noise over every band as well, as a sensor's is mostly in brightness.
  vips_add(joined, noise, &noisy, nullptr);
  vips_cast_uchar(noisy, &cast, nullptr);
  void* buffer = nullptr;
  std::size_t length = 0;
  const VipsForeignSubsample subsampling =
      chroma == 420 ? VIPS_FOREIGN_SUBSAMPLE_ON : VIPS_FOREIGN_SUBSAMPLE_OFF;
  if (vips_jpegsave_buffer(cast, &buffer, &length, "Q", 90, "subsample_mode", subsampling,
                           nullptr) != 0) {
    throw std::runtime_error(vips_error_buffer());
  }
  bytes.assign(static_cast<const char*>(buffer), length);
  g_free(buffer);
  for (VipsImage* image : {xy, noise, scaled, joined, noisy, cast}) g_object_unref(image);
  return bytes;
}

// CPU time of the whole process, libvips' worker threads included: on a shared machine a wall
// time also counts waiting for a core.
double processMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Minor page faults of the process so far: fresh memory touched, which this machine's virtual
// memory makes costly.
long pageFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

struct ProcessCPU {
  explicit ProcessCPU(benchmark::State& measured) : state(measured) {}
  ~ProcessCPU() {
    state.counters["process_cpu_ms"] =
        benchmark::Counter(processMilliseconds() - start, benchmark::Counter::kAvgIterations);
    state.counters["faults"] = benchmark::Counter(static_cast<double>(pageFaults() - faults),
                                                  benchmark::Counter::kAvgIterations);
  }
  benchmark::State& state;
  double start = processMilliseconds();
  long faults = pageFaults();
};

// Width, then chroma: 444 or 420.
void photoSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "chroma"})->ArgsProduct({{2000, 4000}, {444, 420}});
}

void OwnThumbnail(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const std::string& bytes = photo(width, width * 3 / 4, static_cast<int>(state.range(1)));
  const Thumbnails::Request request{"photo", 256};
  const ProcessCPU cpu(state);
  for (auto _ : state) {
    auto picture = Thumbnails::decode(request, bytes);
    if (!picture || picture->width != 256) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(picture);
  }
  state.SetLabel(std::to_string(width) + "x" + std::to_string(width * 3 / 4) + " JPEG, " +
                 std::to_string(bytes.size() / 1024) + " KiB");
}
BENCHMARK(OwnThumbnail)->Apply(photoSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same request through libvips' own choice of pre-shrink (a quarter for these sizes), which
// the view thumbnails used before.
void GentleThumbnail(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const std::string& bytes = photo(width, width * 3 / 4, static_cast<int>(state.range(1)));
  const ProcessCPU cpu(state);
  for (auto _ : state) {
    const auto scaled = Images::thumbnail(bytes, 256, Images::Prescale::gentle);
    auto bitmap = scaled ? Images::bitmap(*scaled) : std::nullopt;
    if (!bitmap || bitmap->width != 256) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(bitmap);
  }
}
BENCHMARK(GentleThumbnail)->Apply(photoSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer floor: libjpeg-turbo decoding the bytes at the scale our loader asks for, rows into
// one buffer, nothing resampled.
void LibjpegScaledDecode(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const std::string& bytes = photo(width, width * 3 / 4, static_cast<int>(state.range(1)));
  const Images::Info info{.width = width, .height = width * 3 / 4};
  const int shrink = Images::jpegShrink(info, 256);
  const ProcessCPU cpu(state);
  for (auto _ : state) {
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    decoder.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&decoder, TRUE);
    decoder.scale_num = 1;
    decoder.scale_denom = static_cast<unsigned>(shrink);
    jpeg_start_decompress(&decoder);
    std::vector<unsigned char> rows(static_cast<std::size_t>(decoder.output_width) *
                                    decoder.output_components * decoder.output_height);
    while (decoder.output_scanline < decoder.output_height) {
      JSAMPROW row = rows.data() + static_cast<std::size_t>(decoder.output_scanline) *
                                       decoder.output_width * decoder.output_components;
      jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetLabel("1/" + std::to_string(shrink));
}
BENCHMARK(LibjpegScaledDecode)->Apply(photoSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// libvips' own thumbnail call on the same bytes, in process: what our layer adds beyond it is the
// header check against the caps and the conversion to RGBA for display.
void LibvipsThumbnail(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  std::string bytes = photo(width, width * 3 / 4, static_cast<int>(state.range(1)));
  const ProcessCPU cpu(state);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_thumbnail_buffer(bytes.data(), bytes.size(), &out, 256, nullptr) != 0) {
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
BENCHMARK(LibvipsThumbnail)->Apply(photoSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one vipsthumbnail run per iteration, writing a 256-pixel JPEG.
void PeerProcess(benchmark::State& state, std::vector<std::string> arguments) {
  for (auto _ : state) {
    auto child = Process::spawn({.arguments = arguments, .environment = inheritableEnvironment()});
    child->closeInput();
    std::string ignored;
    while (child->read(ignored, 1 << 16, std::chrono::milliseconds(5000)) ==
           Process::ReadStatus::data) {
    }
    child->end();
  }
}

void PeerThumbnail(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  bench::Scratch scratch;
  const auto input = scratch.file("photo.jpg");
  std::ofstream(input, std::ios::binary)
      << photo(width, width * 3 / 4, static_cast<int>(state.range(1)));
  PeerProcess(state, {"vipsthumbnail", input.string(), "--size", "256", "-o",
                      scratch.file("thumbnail.jpg").string()});
}
BENCHMARK(PeerThumbnail)->Apply(photoSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the peer spends on starting and exiting alone, to set against its figures.
void PeerStartOnly(benchmark::State& state) {
  PeerProcess(state, {"vipsthumbnail", "--version"});
}
BENCHMARK(PeerStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// A library file holding the 4000 × 3000 photo, and the thumbnail cache over it.
struct StoredPhoto {
  bench::Scratch scratch;
  std::unique_ptr<Library> library = Library::open(scratch.file("library.sqlite3"));
  std::string id = AttachmentStore(*library).store(photo(4000, 3000));
  ManualScheduler scheduler;
  Thumbnails thumbnails{*library, scheduler};
};

// A view asking again for a picture it already shows: answered from the cache, no decode.
void RepeatedRequest(benchmark::State& state) {
  StoredPhoto stored;
  const auto request = Thumbnails::Request::edge(stored.id, 128, 2, 1);
  stored.thumbnails.image(request, [](Thumbnails::Picture) {});
  stored.scheduler.runUntilIdle();
  for (auto _ : state) {
    Thumbnails::Picture picture;
    stored.thumbnails.image(request, [&](Thumbnails::Picture p) { picture = std::move(p); });
    benchmark::DoNotOptimize(picture);
  }
  state.counters["decodes"] = static_cast<double>(stored.thumbnails.decodeCount());
}
BENCHMARK(RepeatedRequest);

// A new revision with unchanged bytes: one digest read on the reader's connection, no decode.
void RevalidatedRequest(benchmark::State& state) {
  StoredPhoto stored;
  std::int64_t revision = 0;
  for (auto _ : state) {
    stored.thumbnails.refreshedImage(Thumbnails::Request::edge(stored.id, 128, 2, ++revision),
                                     [](Thumbnails::Picture, std::optional<std::string>) {});
    stored.scheduler.runUntilIdle();
  }
  state.counters["decodes"] = static_cast<double>(stored.thumbnails.decodeCount());
}
BENCHMARK(RevalidatedRequest)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quorl
