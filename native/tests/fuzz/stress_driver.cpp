// Stand-in for libFuzzer where the compiler has none: mutates the seed corpus
// at random and runs the fuzz target for a given number of seconds. Built
// with the address and undefined-behaviour sanitizers, a fault aborts it; the
// input that caused it is saved first, and the seed of the run is printed at
// its start, so that a failure can be replayed (see README.md).
//
//   qn_records_fuzz [--seed=N] [--artifact-prefix=PATH] CORPUS_DIR SECONDS
//   qn_records_fuzz FILE...      runs the target once on each file

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

const char* const TOKENS[] = {"{",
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
        s.insert(at, TOKENS[pick(std::size(TOKENS))]);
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

// The input under test and where it goes when the run dies on it. Written only
// with async-signal-safe calls: the sanitizers' death callback and SIGABRT use it.
const char* current_data = nullptr;
std::size_t current_size = 0;
std::string crash_path;
std::string crash_note;

void save_current_input() {
  if (!current_data || crash_path.empty()) return;
  const int fd = ::open(crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    for (std::size_t done = 0; done < current_size;) {
      const ssize_t n = ::write(fd, current_data + done, current_size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  (void)!::write(STDERR_FILENO, crash_note.data(), crash_note.size());
  current_data = nullptr;
}

void on_abort(int signal_number) {
  save_current_input();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void run(const std::string& input) {
  current_data = input.data();
  current_size = input.size();
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  current_data = nullptr;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--seed=N] [--artifact-prefix=PATH] CORPUS_DIR SECONDS\n"
               "       %s FILE...\n",
               program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = std::random_device{}();
  std::string prefix = "./";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--seed=")) {
      char* end = nullptr;
      seed = std::strtoull(argv[i] + 7, &end, 10);
      if (end == argv[i] + 7 || *end) return usage(argv[0]);
    } else if (arg.starts_with("--artifact-prefix=")) {
      prefix = std::string(arg.substr(18));
    } else {
      args.emplace_back(arg);
    }
  }
  if (args.empty()) return usage(argv[0]);

  // Replay: every argument is a saved input.
  if (std::all_of(args.begin(), args.end(),
                  [](const std::string& a) { return std::filesystem::is_regular_file(a); })) {
    for (const auto& file : args) {
      run(read_file(file));
      std::printf("%s: no fault\n", file.c_str());
    }
    return 0;
  }
  if (args.size() != 2 || !std::filesystem::is_directory(args[0])) return usage(argv[0]);

  // In name order, so that a seed gives the same inputs everywhere.
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(args[0]))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> corpus;
  for (const auto& file : files) corpus.push_back(read_file(file));
  if (corpus.empty()) {
    std::fprintf(stderr, "empty corpus\n");
    return 2;
  }

  crash_path = prefix + "crash-" + std::to_string(seed);
  crash_note = "\nqn_records_fuzz: the failing input is saved in " + crash_path +
               "\nqn_records_fuzz: replay it with: " + argv[0] + " " + crash_path + "\n";
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(save_current_input);
#endif
  ::signal(SIGABRT, on_abort);
  std::printf("qn_records_fuzz: seed %llu (the same run again: --seed=%llu)\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  for (const auto& input : corpus) run(input);

  std::mt19937_64 rng(seed);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(args[1].c_str()));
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
