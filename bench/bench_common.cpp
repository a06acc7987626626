/*
 * Helpers the benchmark programs share. The median sorts its own copy of the values, so the
 * caller's vector keeps its order, and module reading reports each failure on stderr.
 */
#include "bench/bench_common.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "player/mixer.h"
#include "tools/xmtool/file_stream.h"

namespace xmplayer {

double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    // Odd count takes the middle value: {5,1,9} gives 5. Even count averages the two middle ones:
    // {3,1,2,4} sorts to 1,2,3,4 and gives (2+3)/2 = 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a/b.xm" gives "b.xm"; a path without '/' comes back whole, and one ending in '/' gives an
    // empty string.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char* mixerPathName() {
    switch (selectedMixerPath()) {
        case MIXER_PATH_REFERENCE:
            return "reference (scalar)";
        case MIXER_PATH_BASELINE:
            return "baseline (scalar, SSE2 conversion)";
        case MIXER_PATH_AVX2:
            return "AVX2";
        case MIXER_PATH_AVX512:
            return "AVX-512";
        case MIXER_PATH_WASM_SIMD:
            return "WebAssembly SIMD";
    }
    // Reached by a value outside the listed enumerators.
    return "?";
}

bool readBenchModule(const char* program, const std::string& path, std::vector<uint8_t>& bytes) {
    std::string error;
    if (readModuleFile(path, bytes, error)) return true;
    std::fprintf(stderr, "%s: %s: cannot read: %s\n", program, path.c_str(), error.c_str());
    return false;
}

}  // namespace xmplayer
