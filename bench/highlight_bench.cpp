// Highlighting speed of code blocks as replies carry them: a mixed sample of several languages,
// scanned line by line. Throughput is given per UTF-8 byte of source.

#include "QuorlCore/Platform/Text.hpp"
#include "QuorlCore/Rendering/Syntax.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quorl;

// The samples are raw literals, so the backslashes in `\"world\"\n` reach the scanner as written,
// and no sample may contain a closing parenthesis followed by a double quote, which would end the
// literal. Each ends in a newline, so that copies joined end to end begin on a line of their own.
const char* const cppSample = R"(#include <vector>
// Sums the squares of the values that pass the filter.
template <typename T>
static long sumOfSquares(const std::vector<T>& values, bool (*keep)(T)) {
  long total = 0; /* accumulates */
  for (const auto& v : values) {
    if (!keep(v)) continue;
    total += static_cast<long>(v) * v + 0x1F - 3.5e2;
  }
  return total; // done
}
const char* greeting = "hello, \"world\"\n";
)";

// The docstring opens on one line and closes on the next, so its second line can be told from code
// only with state kept from the first.
const char* const pythonSample = R"(import json
from dataclasses import dataclass

@dataclass
class Point:
    """A point in the plane.
    Coordinates are floats."""
    x: float = 0.0
    y: float = 0.0

    def distance(self, other: "Point") -> float:
        # Euclidean distance
        return ((self.x - other.x) ** 2 + (self.y - other.y) ** 2) ** 0.5

def load(path):
    with open(path) as f:
        return [Point(**p) for p in json.load(f) if p is not None]
)";

const char* const jsSample = R"(export async function fetchAll(urls, { retries = 3 } = {}) {
  const results = [];
  for (const url of urls) {
    let attempt = 0;
    while (attempt < retries) {
      try {
        const response = await fetch(`${url}?page=${attempt}`);
        results.push(await response.json());
        break;
      } catch (error) {
        attempt += 1; // try again
      }
    }
  }
  return results.filter((r) => r !== null && r !== undefined);
}
)";

const char* const sqlSample = R"(-- Chats with their latest reply
SELECT c.id, c.title, MAX(m.created) AS latest
FROM chat c
JOIN message m ON m.chat = c.id
WHERE m.role = 'assistant' AND m.state IS NOT NULL
GROUP BY c.id
ORDER BY latest DESC
LIMIT 50;
)";

const char* const diffSample = R"(--- a/src/main.rs
+++ b/src/main.rs
@@ -1,5 +1,6 @@
 fn main() {
-    println!("Hello");
+    let name = std::env::args().nth(1).unwrap_or_default();
+    println!("Hello, {}", name);
 }
)";

const char* const rustSample = R"(/// Parses a key=value line.
fn parse(line: &str) -> Option<(String, String)> {
    let (key, value) = line.split_once('=')?;
    if key.trim().is_empty() { return None; }
    Some((key.trim().to_owned(), value.trim().to_owned()))
}
)";

struct Block {
  std::u16string text;
  // The benchmark dereferences this for each block, so `sample` may only use fence names that
  // `Syntax::language` knows.
  const Syntax::Language* language;
};

// About 1 MB of blocks in the proportions replies tend to show.
std::pair<std::vector<Block>, std::size_t> sample() {
  const std::pair<const char*, const char*> kinds[] = {
      {"cpp", cppSample}, {"python", pythonSample}, {"ts", jsSample},
      {"sql", sqlSample}, {"diff", diffSample},     {"rust", rustSample}};
  std::vector<Block> blocks;
  std::size_t bytes = 0;
  // The size is tested only between rounds, so the six languages get the same number of blocks and
  // the total ends at or a little above 1,048,576 bytes.
  while (bytes < 1 << 20) {
    for (const auto& [fence, code] : kinds) {
      std::string text;
      for (int i = 0; i < 8; ++i) text += code;
      // Counted before the conversion to UTF-16, since throughput is reported per UTF-8 byte.
      bytes += text.size();
      blocks.push_back(Block{utf16(text), Syntax::language(fence)});
    }
  }
  return {std::move(blocks), bytes};
}

void BM_HighlightMixedCode(benchmark::State& state) {
  // Static, so the blocks are built once even when the library calls this function again to settle
  // the iteration count.
  static const auto [blocks, bytes] = sample();
  for (auto _ : state) {
    std::size_t spans = 0;
    for (const Block& block : blocks)
      spans += Syntax::highlight(block.text, *block.language).size();
    benchmark::DoNotOptimize(spans);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HighlightMixedCode)->Unit(benchmark::kMillisecond);

// One long line without closers: the worst a pasted log or minified file asks of the scanner.
void BM_HighlightUnclosedLine(benchmark::State& state) {
  // The 13-byte piece is repeated 80,660 times, giving 1,048,580 bytes. Each copy offers a comment
  // opener and two quote characters, so a scanner that searched to the end of the line again from
  // each opener would take quadratic time here.
  std::string line;
  while (line.size() < 1 << 20) line += "/* \"' x = 1; ";
  const std::u16string text = utf16(line);
  const Syntax::Language& language = *Syntax::language("cpp");
  for (auto _ : state) benchmark::DoNotOptimize(Syntax::highlight(text, language));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_HighlightUnclosedLine)->Unit(benchmark::kMillisecond);

} // namespace
