// Stream functions over a module file for the command-line tools: the file is read whole into memory
// first, so that a file that cannot be read is reported before the library sees it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads the file; on failure returns false and puts what went wrong (without the file name) in `error`.
bool readModuleFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// Installs stream functions that open a view of `bytes` whatever name they are given. The bytes must
// outlive every stream opened from them.
void installByteStream(const std::vector<uint8_t>& bytes);
