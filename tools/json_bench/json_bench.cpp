// Times the JSON readers on the large input shapes of the reader suite at
// doubling sizes. A reader that stays linear keeps its time per megabyte flat;
// the last column compares each size with the smallest one.
// Usage: json-bench [RUNS]   (the median of RUNS reads counts; default 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "records/command_args.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// One string member of size bytes plus a tunnelName member; if the reader refuses the text,
// median_ms ends the run.
std::string long_string(std::size_t size) {
  return "{\"x\":\"" + std::string(size, 'a') + "\",\"tunnelName\":\"t\"}";
}

std::string many_values(std::size_t size) {
  // Appends a 23-byte element until the text reaches size, so it can overshoot by up to one
  // element; the final 0 follows the trailing comma.
  std::string text = "{\"x\":[";
  while (text.size() < size) text += "{\"a\":[1,2.5,\"s\",null]},";
  return text + "0],\"tunnelName\":\"t\"}";
}

std::string many_strings(std::size_t size) {
  // Each element is 200 b's plus an escaped newline, so the parser's escape path runs once per
  // element; {"k":-1} follows the last comma.
  std::string text = "[";
  while (text.size() < size) text += "\"" + std::string(200, 'b') + "\\n\",";
  return text + "{\"k\":-1}]";
}

struct Shape {
  const char* name;
  std::string (*make)(std::size_t);
  std::function<bool(const std::string&)> read;
};

// A single refusal ends the program with status 1, before this shape's row is printed.
double median_ms(const Shape& shape, const std::string& input, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const bool ok = shape.read(input);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!ok) {
      std::fprintf(stderr, "json-bench: %s: the reader refused its input\n", shape.name);
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  // Upper median: with 4 runs the sorted times[2] is taken, not the mean of the middle two.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text it cannot read, and max keeps at least one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const Shape shapes[] = {
      {"one long string (record reader)", long_string,
       [](const std::string& text) {
         return qn::json::read_text<qn::DisconnectTunnelRequest>(text).has_value();
       }},
      {"small values in a skipped member (record reader)", many_values,
       [](const std::string& text) {
         return qn::json::read_text<qn::DisconnectTunnelRequest>(text).has_value();
       }},
      {"many strings (value parser)", many_strings,
       [](const std::string& text) { return qn::json::parse(text).has_value(); }},
  };
  const std::size_t megabyte = 1'000'000;
  std::printf("JSON readers, median of %d reads\n", runs);
  for (const auto& shape : shapes) {
    std::printf("\n%s\n  %8s %10s %10s %12s\n", shape.name, "MB", "ms", "ms/MB", "vs 2 MB");
    double base = 0;
    // Sizes 2, 4, 8, 16 and 32 MB; at 1.50 ms/MB for 32 MB against 1.20 for 2 MB the last column
    // prints 1.25x.
    for (std::size_t mb = 2; mb <= 32; mb *= 2) {
      const std::string input = shape.make(mb * megabyte);
      const double ms = median_ms(shape, input, runs);
      const double per_mb = ms / static_cast<double>(mb);
      if (mb == 2) base = per_mb;
      // base is 0 only when the 2 MB median measured 0 ms, and then 0 is printed rather than
      // dividing by it.
      std::printf("  %8zu %10.1f %10.2f %11.2fx\n", mb, ms, per_mb, base > 0 ? per_mb / base : 0);
    }
  }
  return 0;
}
