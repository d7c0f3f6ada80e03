// A child program for the platform tests, the same on every system:
//   vezav-test-child CODE [MEBIBYTES]  exits with CODE at once, after touching
//                                      MEBIBYTES of memory
//   vezav-test-child echo CODE         copies its input to its output until
//                                      end of file, then exits with CODE
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "echo") == 0) {
    char buffer[65536];
    while (const size_t count = platform::ReadStandardInput(buffer, sizeof buffer)) {
      if (!platform::WriteStandardOutput({buffer, count})) return 100;
    }
    return std::atoi(argv[2]);
  }
  if (argc < 2) return 100;
  if (argc >= 3) {
    const size_t size = static_cast<size_t>(std::atoi(argv[2])) << 20;
    char* memory = static_cast<char*>(std::malloc(size));
    if (memory == nullptr) return 100;
    // Volatile writes to every page, so that none is optimized away and all
    // become resident.
    volatile char* pages = memory;
    for (size_t i = 0; i < size; i += 4096) pages[i] = 1;
    std::free(memory);
  }
  return std::atoi(argv[1]);
}
