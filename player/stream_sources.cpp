/*
 * Three stream sources sit behind the reader's read, seek and tell calls: bytes in memory, a
 * measured file, and a host's functions. The memory and file sources keep their own position and
 * clamp every seek to 0..size, so a seek never fails and a read past the end delivers fewer bytes.
 * The host source forwards each call and, after its first failed seek or bad tell, delivers
 * nothing more. None of the tables has open or close entries, so closing the file is left to
 * whoever opened it.
 */
#include "player/stream_sources.h"

#include <algorithm>
#include <cstring>

namespace xmplayer {

namespace {

// The position a seek asks for from `mode`, limited to the source's ends.
int64_t seekTarget(int64_t position, int64_t size, int32_t offset, uint8_t mode) {
    // Example: size 100, position 40, offset -50 from the current position gives -10, which is
    // clamped to 0.
    const int64_t base = mode == SEEK_FROM_START ? 0 : mode == SEEK_FROM_CURRENT ? position : size;
    return std::clamp<int64_t>(base + offset, 0, size);
}

int32_t readMemory(void* buffer, int32_t count, void* handle) {
    auto* source = static_cast<MemorySource*>(handle);
    // The bytes left, or fewer when fewer are asked. Example: size 10, position 8, count 5 gives
    // 2. A negative count gives 0.
    const int64_t n = std::clamp<int64_t>(std::min<int64_t>(count, source->size - source->position), 0, INT32_MAX);
    if (n > 0) std::memcpy(buffer, source->data + source->position, static_cast<size_t>(n));
    source->position += n;
    return static_cast<int32_t>(n);
}

void seekMemory(void* handle, int32_t offset, uint8_t mode) {
    auto* source = static_cast<MemorySource*>(handle);
    source->position = seekTarget(source->position, source->size, offset, mode);
}

int32_t tellMemory(void* handle) { return static_cast<int32_t>(static_cast<MemorySource*>(handle)->position); }

const StreamCallbacks MEMORY_STREAM{nullptr, nullptr, readMemory, seekMemory, tellMemory};

int32_t readFile(void* buffer, int32_t count, void* handle) {
    auto* source = static_cast<FileSource*>(handle);
    // Each read seeks to the kept position first, so an earlier failed read or the measuring seek
    // to the end cannot shift it.
    if (count <= 0 || std::fseek(source->file, static_cast<long>(source->position), SEEK_SET) != 0) return 0;
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), source->file);
    source->position += static_cast<int64_t>(got);
    return static_cast<int32_t>(got);
}

void seekFile(void* handle, int32_t offset, uint8_t mode) {
    auto* source = static_cast<FileSource*>(handle);
    source->position = seekTarget(source->position, source->size, offset, mode);
}

int32_t tellFile(void* handle) { return static_cast<int32_t>(static_cast<FileSource*>(handle)->position); }

const StreamCallbacks FILE_STREAM{nullptr, nullptr, readFile, seekFile, tellFile};

// A host may deliver fewer bytes than asked before its end (a pipe, a socket): it is asked again for the
// rest until it delivers none. A host that claims more than asked is not believed.
int32_t readHost(void* buffer, int32_t count, void* handle) {
    auto* source = static_cast<HostSource*>(handle);
    int32_t total = 0;
    // A failed seek or tell stops all further reads, so the load fails as truncated there.
    while (!source->failed && total < count) {
        const size_t asked = static_cast<size_t>(count - total);
        const size_t got = source->functions.read(source->user, static_cast<uint8_t*>(buffer) + total, asked);
        if (got == 0) break;
        // Only the bytes asked for are counted, so `total` never passes `count`.
        total += static_cast<int32_t>(std::min(got, asked));
    }
    return total;
}

void seekHost(void* handle, int32_t offset, uint8_t mode) {
    auto* source = static_cast<HostSource*>(handle);
    // Any nonzero return from the host counts as a failed seek.
    if (!source->failed && source->functions.seek(source->user, offset, mode) != 0) source->failed = true;
}

int32_t tellHost(void* handle) {
    auto* source = static_cast<HostSource*>(handle);
    if (source->failed) return 0;
    const int64_t position = source->functions.tell(source->user);
    // A position the reader's 32-bit offsets cannot hold also marks the source as failed.
    if (position < 0 || position > LARGEST_STREAM_BYTES) {
        source->failed = true;
        return 0;
    }
    return static_cast<int32_t>(position);
}

const StreamCallbacks HOST_STREAM{nullptr, nullptr, readHost, seekHost, tellHost};

}  // namespace

SongStream memoryStream(MemorySource& source) { return SongStream{&source, &MEMORY_STREAM}; }
SongStream fileStream(FileSource& source) { return SongStream{&source, &FILE_STREAM}; }
SongStream hostStream(HostSource& source) { return SongStream{&source, &HOST_STREAM}; }

bool openFileSource(const char* path, FileSource& source, const char** problem) {
    *problem = nullptr;
    source = FileSource{std::fopen(path, "rb"), 0, 0};
    if (!source.file) return false;
    // The read position left at the end does not matter, because readFile seeks before every read.
    const bool sized = std::fseek(source.file, 0, SEEK_END) == 0;
    const long end = sized ? std::ftell(source.file) : -1;
    if (end < 0 || static_cast<int64_t>(end) > LARGEST_STREAM_BYTES) {
        std::fclose(source.file);
        source.file = nullptr;
        *problem = end < 0 ? "file (it cannot be measured)" : "file (larger than 2 GiB)";
        return false;
    }
    // The position stays at 0 from the record set above.
    source.size = end;
    return true;
}

}  // namespace xmplayer
