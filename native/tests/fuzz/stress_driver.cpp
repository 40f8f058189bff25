// Stand-in for libFuzzer where the compiler has none: mutates the seed corpus
// at random and runs the fuzz target for a given number of seconds. Built
// with the address and undefined-behaviour sanitizers, a fault aborts it.
//
//   qn_records_stress CORPUS_DIR SECONDS

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const char* const kTokens[] = {"{",
                               "}",
                               "[",
                               "]",
                               ",",
                               ":",
                               "\"",
                               "null",
                               "true",
                               "false",
                               "-0",
                               "1e400",
                               "1.5",
                               "\\u",
                               "\\uD800",
                               "\\uDC00",
                               "\\\"",
                               "65536",
                               "9223372036854775808",
                               "\"loggedIn\":",
                               "\"user\":",
                               "\xC3",
                               "\xED\xA0\x80",
                               " "};

std::string mutate(std::string s, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    std::size_t at = pick(s.size() + 1);
    switch (rng() % 7) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
        break;
      case 2:
        s.insert(at, 1, static_cast<char>(rng() % 256));
        break;
      case 3:
        s.insert(at, kTokens[pick(std::size(kTokens))]);
        break;
      case 4: {  // splice a piece of another seed
        const std::string& other = corpus[pick(corpus.size())];
        std::size_t from = pick(other.size() + 1);
        s.insert(at, other.substr(from, pick(64)));
        break;
      }
      case 5:  // deepen the nesting
        s.insert(at, std::string(pick(160), "[{"[rng() % 2]));
        break;
      default:
        if (at < s.size()) s.resize(at);
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR SECONDS\n", argv[0]);
    return 2;
  }
  std::vector<std::string> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream in(entry.path(), std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "empty corpus\n");
    return 2;
  }
  auto run = [](const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  };
  for (const auto& seed : corpus) run(seed);

  std::mt19937_64 rng(std::random_device{}());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string input = corpus[rng() % corpus.size()];
    for (int k = 0; k < 50; ++k, ++runs) {
      input = mutate(std::move(input), corpus, rng);
      run(input);
    }
  }
  std::printf("%llu inputs, no fault\n", static_cast<unsigned long long>(runs));
  return 0;
}
