// Fuzz target: the fuzzer's bytes are a program of C interface calls on two players and a module for it
// to load (see api_program.h). Besides crashes, sanitizer reports, leaks, hangs and oversized
// allocations, a call that gives back what the interface does not promise is a finding: the program
// reports it and the target traps. scripts/fuzz runs it.
#include <cstdint>
#include <cstdio>

#include "tests/fuzz/api_program.h"

namespace {

[[noreturn]] void trapOnViolation(const char* message) {
    std::fprintf(stderr, "api_fuzz: %s\n", message);
    std::fflush(stderr);
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xmplayer::apifuzz::runApiInput(data, size, trapOnViolation);
    return 0;
}
