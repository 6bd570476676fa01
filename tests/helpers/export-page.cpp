// Writes the exported page of a fixture chat, light and dark, as the export writes it: the
// appearance's stylesheet and the model icons' rules, a picture from the library, formulas typeset
// by the real typesetter, branches, a table, code and footnotes. scripts/export-page-gallery
// photographs the two pages in a headless browser.
// Usage: export-page FOLDER (writes FOLDER/export-page-light.html and export-page-dark.html).

#include "Quorl/Look/Stylesheet.hpp"
#include "Quorl/Passage/FormulaTypesetter.hpp"
#include "Quorl/Sharing/ExportFormulas.hpp"
#include "Quorl/Sharing/HTMLTranscript.hpp"
#include "Quorl/Transcript/Widgets/ModelIcon.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace quorl;

// A small landscape: sky, sun and a hill, as the app's own fixture pictures are drawn.
std::string landscape() {
  // The pixels start out uninitialized; the sky's fill over the whole rectangle gives them their
  // first values.
  QImage image(480, 300, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Both ends have x = 0, so the colour changes only from top to bottom, over the full 300 pixels
  // of height.
  QLinearGradient sky(0, 0, 0, 300);
  sky.setColorAt(0, QColor("#8ab8e6"));
  sky.setColorAt(1, QColor("#f2dcc4"));
  painter.fillRect(image.rect(), sky);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor("#fbefc0"));
  painter.drawEllipse(QPointF(330, 110), 38, 38);
  // The ridge runs from the left edge at y = 220 to the right edge at y = 200; the two lines then
  // go down to the bottom corners, and filling closes the shape along the left edge.
  QPainterPath hill(QPointF(0, 220));
  hill.cubicTo(140, 170, 300, 260, 480, 200);
  hill.lineTo(480, 300);
  hill.lineTo(0, 300);
  painter.setBrush(QColor("#5b8a4a"));
  painter.drawPath(hill);
  // The painter must be finished with the image before the image is saved.
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  // The size is passed along because PNG data contains zero bytes, at which a plain C string would
  // end.
  return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

// Builds the messages by hand with fixed IDs, because main names the branch to show by them. Only
// the picture is stored in the library; the messages are just returned. The tree is p1 with the
// replies r1 and r2, then p2 under r1 and r3 under p2.
std::vector<Message> fixture(Library& library) {
  const std::string picture = AttachmentStore(library).store(landscape());
  Message prompt{.id = "p1",
                 .role = Role::user,
                 .text = "How far does a satellite in low Earth orbit travel in one lap, and how "
                         "long does the lap take? Here is the sketch from my notes."};
  // A fixed time keeps the page independent of the clock. The follow-up's time is 300 seconds
  // later, five minutes into the chat.
  prompt.info.created = Date::fromUnix(1741064767);
  prompt.info.images = std::vector<std::string>{picture};
  prompt.info.files = std::vector<Attachment>{Attachment{.name = "orbit-notes.txt"}};

  Message first{
      .id = "r1", .parent = "p1", .role = Role::assistant, .model = "anthropic/claude-sonnet-4"};
  // The figures agree with the Python sample: for 400 km, a = 6371 + 400 = 6771 km, which gives a
  // period of 92.4 minutes and a lap of 2π · 6771 ≈ 42,544 km, the table's first row. Change them
  // together.
  first.text =
      "## One lap around the Earth\n\n"
      "**Short answer**\nAbout **42,600 km** in roughly *92 minutes*, at 400 km up.\n\n"
      "The orbital period follows from Kepler's third law[^1]:\n\n"
      "$$\nT = 2\\pi\\sqrt{\\frac{a^3}{\\mu}}\n$$\n\n"
      "where $a = R_\\oplus + h$ is the orbit's radius and $\\mu = GM$ is Earth's gravitational "
      "parameter.\n\n"
      "| Altitude | Radius $a$ | Period | Lap length |\n"
      "|:--|--:|--:|--:|\n"
      "| 400 km | 6,771 km | 92.4 min | 42,544 km |\n"
      "| 800 km | 7,171 km | 100.7 min | 45,057 km |\n"
      "| 35,786 km | 42,164 km | 23.93 h | 264,924 km |\n\n"
      "You can check it in a few lines:\n\n"
      "```python\nimport math\n\nMU = 398_600.4418  # km^3/s^2\n\n"
      "def period(altitude_km: float) -> float:\n"
      "    \"\"\"Minutes per lap at this altitude.\"\"\"\n"
      "    a = 6371 + altitude_km\n"
      "    return 2 * math.pi * math.sqrt(a**3 / MU) / 60\n```\n\n"
      "- Higher orbits are **slower**, not faster.\n"
      "- The station loses a little height every day.\n"
      "  - Drag from the thin upper atmosphere.\n\n"
      "> Every 92 minutes the crew sees a sunrise.\n\n"
      "[^1]: The square of the period is proportional to the cube of the semi-major axis.";
  // One source has a title and the other has none, so the page is given both cases.
  first.info.sources = std::vector<Source>{
      {"https://en.wikipedia.org/wiki/Low_Earth_orbit", std::string("Low Earth orbit")},
      {"https://ssd.jpl.nasa.gov/astro_par.html", std::nullopt},
  };
  // Shares its parent with r1, which makes the two alternative replies to p1.
  Message second{.id = "r2",
                 .parent = "p1",
                 .role = Role::assistant,
                 .text = "Roughly 40,000 km per lap, once every hour and a half.",
                 .model = "openai/gpt-4o"};
  Message followUp{
      .id = "p2", .parent = "r1", .role = Role::user, .text = "And the geostationary one?"};
  followUp.info.created = Date::fromUnix(1741065067);
  Message answer{.id = "r3",
                 .parent = "p2",
                 .role = Role::assistant,
                 .text = "A geostationary satellite circles once per *sidereal* day, "
                         "23 h 56 min, so it hangs over one spot of the equator.",
                 .model = "anthropic/claude-sonnet-4"};
  answer.state = RunState::stopped;
  // Parents stand before their children in this list.
  return {prompt, first, second, followUp, answer};
}

} // namespace

// Writes the two pages one after the other, from the same messages, icons, labels and formulas;
// only the stylesheet and the file name differ. Returns 2 for a wrong call and 1 when an exception
// ends the work.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: export-page FOLDER\n");
    return 2;
  }
  // Qt reads this variable when the application object is constructed, so it has to be set before
  // that. It lets the pictures be drawn without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  try {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    auto library = Library::open(std::nullopt);
    const std::vector<Message> messages = fixture(*library);
    // A set, so that r1 and r3, which use the same model, ask for one icon rule between them. A
    // model without an icon name adds nothing.
    std::set<std::string> icons;
    for (const Message& message : messages) {
      if (auto icon = ModelID::iconName(message.model)) icons.insert(*icon);
    }
    const std::map<std::string, std::string> labels = {
        {"anthropic/claude-sonnet-4", "Claude Sonnet 4"}, {"openai/gpt-4o", "GPT-4o"}};

    // Work given to this scheduler runs when the loop below drives it, on this thread.
    ManualScheduler main;
    // The typesetter is looked up from the folder of the program's own path, not from the working
    // directory.
    auto typesetter = std::make_shared<FormulaTypesetter>(
        main, typesetterProgram(typesetterFolder(std::filesystem::path(argv[0]).parent_path())));
    const PageFormulas formulas =
        ExportFormulas::pageFormulas(std::make_shared<ExportFormulas>(main, typesetter));

    for (const auto& [name, appearance] :
         {std::pair{"light", ThemeAppearance::light}, std::pair{"dark", ThemeAppearance::dark}}) {
      Preferences preferences;
      preferences.appearance = appearance;
      const std::string stylesheet =
          Appearance::stylesheet(preferences, 640) + "\n" + modelIconStyleSheet(icons);
      // Truncating replaces a page left by an earlier run.
      std::ofstream out(folder / ("export-page-" + std::string(name) + ".html"),
                        std::ios::binary | std::ios::trunc);
      std::exception_ptr failure;
      std::atomic<bool> done = false;
      // The page is written on a second thread so that this one stays free to run the scheduler
      // that the formulas were given. Called directly, writePage would have to return before the
      // loop below could start.
      std::thread writer([&] {
        try {
          HTMLTranscript::writePage(
              [&](std::string_view piece) {
                out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
              },
              "Orbits of the space station", messages, std::string("p1"), {"p1", "r1", "p2", "r3"},
              labels, stylesheet, true, *library, formulas);
        } catch (...) {
          // An exception that leaves a thread's function ends the whole program, so it is kept
          // here and thrown again on the main thread.
          failure = std::current_exception();
        }
        // Set after the catch, so the loop below also ends when writing fails.
        done = true;
      });
      // Setting done does not itself wake the scheduler, hence the short wait before the flag is
      // looked at again.
      while (!done) {
        main.waitForWork(std::chrono::milliseconds(5));
        main.runUntilIdle();
      }
      // Joined before anything is thrown, since destroying a thread that is still joinable
      // terminates the program. After the join, failure can be read without a race.
      writer.join();
      if (failure) std::rethrow_exception(failure);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "export-page: %s\n", error.what());
    return 1;
  }
}
