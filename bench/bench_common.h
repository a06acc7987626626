// What the benchmark programs share: the clock they time renders on, the median of runs, a file's name,
// the mixer path's name, reading a module file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xmplayer {

// CPU time of the calling thread, in nanoseconds.
double threadCpuNs();
// The median of the values (0 for none).
double median(std::vector<double> values);
// The path's last component.
std::string baseName(const std::string& path);
// The name of the default player's mixer path.
const char* mixerPathName();
// Reads the module file at `path` into bytes; false, having said why on stderr under `program`'s name,
// when it cannot.
bool readBenchModule(const char* program, const std::string& path, std::vector<uint8_t>& bytes);

}  // namespace xmplayer
