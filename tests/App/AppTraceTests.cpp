#include "Quorl/App/AppTrace.hpp"

#include "QuorlCore/Platform/UserDefaults.hpp"
#include "QuorlCore/Trace/PerformanceTrace.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Trace/TraceTestSupport.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace quorl {
namespace QUORL_FILE_SCOPE {

using namespace std::chrono_literals;

// The whole road on Qt's own event loop: the user's recording choice is applied at launch, the
// loop's edges reach the watchdog through the application's event filter, and a stalled handler
// becomes a "system.hang" record.
TEST(AppTraceTest, AHandlerThatStallsTheLoopIsRecordedAsAHang) {
  testing::TemporaryFolder temporary;
  testing::ScopedEnvironment config("XDG_CONFIG_HOME", (temporary / "config").string());
  // A recorder of the test's own: the shared one may have been made by an earlier test.
  PerformanceTrace trace(temporary / "trace");
  UserDefaults().set(PerformanceTrace::preference, JSONValue(true));
  {
    AppTrace appTrace(trace);
    EXPECT_TRUE(trace.enabled());
    QEventLoop loop;
    // The loop goes to sleep once after the stall, which is when the span ends and is judged.
    QTimer::singleShot(0, [&loop] {
      std::this_thread::sleep_for(400ms);
      QTimer::singleShot(50, &loop, &QEventLoop::quit);
    });
    loop.exec();
  }
  trace.configure(false);
  trace.files().sync();
  const auto hangs =
      testing::eventNames(testing::traceRecords(trace.files().folder(), "system.hang"));
  EXPECT_EQ(hangs.size(), 1u);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
