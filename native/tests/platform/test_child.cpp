// A child program for the process tests: writes the given number of bytes to
// standard output and standard error in alternating blocks, then exits with
// the given code.  Usage: qn_platform_test_child BYTES EXIT_CODE [TEXT]
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const long bytes = argc > 1 ? std::atol(argv[1]) : 0;
  const int code = argc > 2 ? std::atoi(argv[2]) : 0;
  if (argc > 3) {
    (void)!write(1, argv[3], std::strlen(argv[3]));
  }
  const std::string block(4096, 'o');
  const std::string err_block(4096, 'e');
  for (long done = 0; done < bytes;) {
    const long n = std::min<long>(4096, bytes - done);
    if (write(1, block.data(), n) != n) return 100;
    if (write(2, err_block.data(), n) != n) return 101;
    done += n;
  }
  char probe = 0;
  // Standard input is the null device: reading gives end of file at once.
  if (read(0, &probe, 1) != 0) return 102;
  return code;
}
