// What the benchmark programs share: the clock they time renders on, the median of runs, a file's name,
// the mixer path's name.
#pragma once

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

}  // namespace xmplayer
