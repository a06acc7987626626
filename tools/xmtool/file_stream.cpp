#include "tools/xmtool/file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "player/player.h"

using namespace xmplayer;

namespace {

// The library addresses streams with signed 32-bit offsets: larger files cannot be read whole.
constexpr size_t MAX_MODULE_BYTES = 0x7FFFFFFF;
constexpr size_t READ_CHUNK_BYTES = 1 << 16;

const std::vector<uint8_t>* served = nullptr;

struct ByteCursor {
    const std::vector<uint8_t>* bytes;
    int64_t position;
};

void* openBytes(const char*) { return served ? new (std::nothrow) ByteCursor{served, 0} : nullptr; }

void closeBytes(void* handle) { delete static_cast<ByteCursor*>(handle); }

int32_t readBytes(void* buffer, int32_t count, void* handle) {
    auto* cursor = static_cast<ByteCursor*>(handle);
    int64_t left = static_cast<int64_t>(cursor->bytes->size()) - cursor->position;
    int64_t n = std::clamp<int64_t>(std::min<int64_t>(count, left), 0, INT32_MAX);
    if (n > 0) std::memcpy(buffer, cursor->bytes->data() + cursor->position, static_cast<size_t>(n));
    cursor->position += n;
    return static_cast<int32_t>(n);
}

// Seeks outside the file stop at its ends.
void seekBytes(void* handle, int32_t offset, uint8_t mode) {
    auto* cursor = static_cast<ByteCursor*>(handle);
    int64_t size = static_cast<int64_t>(cursor->bytes->size());
    int64_t base = mode == 0 ? 0 : mode == 1 ? cursor->position : size;
    cursor->position = std::clamp<int64_t>(base + offset, 0, size);
}

int32_t tellBytes(void* handle) { return static_cast<int32_t>(static_cast<ByteCursor*>(handle)->position); }

}  // namespace

bool readModuleFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    // Read to the end in chunks rather than trusting a size asked of the file system beforehand; the size a
    // regular file gives only makes the first chunk large enough for the whole file, which then needs no
    // growing and copying on the way.
    std::error_code sizeError;
    const uintmax_t expected = std::filesystem::file_size(path, sizeError);
    size_t chunk = READ_CHUNK_BYTES;
    if (!sizeError && expected < MAX_MODULE_BYTES) chunk = std::max(chunk, static_cast<size_t>(expected) + 1);
    bool ok = true;
    while (ok) {
        size_t old = bytes.size();
        if (old >= MAX_MODULE_BYTES) {
            error = "file is larger than 2 GiB";
            ok = false;
            break;
        }
        bytes.resize(old + chunk);
        size_t got = std::fread(bytes.data() + old, 1, chunk, file);
        bytes.resize(old + got);
        if (got < chunk) {
            if (std::ferror(file)) {
                error = std::strerror(errno);
                ok = false;
            }
            break;
        }
        chunk = READ_CHUNK_BYTES;
    }
    std::fclose(file);
    return ok;
}

void installByteStream(const std::vector<uint8_t>& bytes) {
    served = &bytes;
    setStreamCallbacks(openBytes, closeBytes, readBytes, seekBytes, tellBytes);
}
