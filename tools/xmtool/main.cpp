// xmtool: works with XM modules from the command line through the library's public interface.
//
//   xmtool render FILE --seconds N [--raw] -o OUT.raw [--timeline OUT.csv]
//
// render writes the first N seconds of the song, from its start, as headerless little-endian 16-bit
// stereo PCM at the library's rate: the very frames the audio device would be fed. The timeline holds one
// line per rendered block with the order, row and time the song had reached at the block's end.
// Exit status: 0 done, 1 a file could not be read or written or is not a module, 2 a usage error.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/player.h"
#include "tools/xmtool/file_stream.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr double MAX_SECONDS = 24.0 * 3600.0;

const char USAGE[] = "usage: xmtool render FILE --seconds N [--raw] -o OUT.raw [--timeline OUT.csv]\n";

struct RenderOptions {
    std::string input;
    std::string output;
    std::string timeline;
    double seconds = -1;
};

int usageError(const std::string& problem) {
    std::fprintf(stderr, "xmtool: %s\n%s", problem.c_str(), USAGE);
    return EXIT_USAGE;
}

int fileError(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "xmtool: %s: %s\n", path.c_str(), problem.c_str());
    return EXIT_FAILED;
}

// A plain decimal number of seconds, above 0 and at most a day.
bool parseSeconds(const char* text, double& seconds) {
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    return end != text && *end == '\0' && errno == 0 && std::isfinite(seconds) && seconds > 0 && seconds <= MAX_SECONDS;
}

// Returns 0 when the options are complete, else the usage error's exit status.
int parseRenderOptions(int argc, char** argv, RenderOptions& options) {
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        bool hasValue = i + 1 < argc;
        if (argument == "--raw") continue;  // the only output format so far
        if (argument == "--seconds" || argument == "-o" || argument == "--timeline") {
            if (!hasValue) return usageError(argument + " needs a value");
            const char* value = argv[++i];
            if (argument == "--seconds" && !parseSeconds(value, options.seconds))
                return usageError(std::string("--seconds needs a number of seconds above 0, at most 86400: ") + value);
            if (argument == "-o") options.output = value;
            if (argument == "--timeline") options.timeline = value;
            continue;
        }
        if (!argument.empty() && argument[0] == '-') return usageError("unknown option " + argument);
        if (!options.input.empty()) return usageError("more than one input file: " + argument);
        options.input = argument;
    }
    if (options.input.empty()) return usageError("no input file");
    if (options.seconds < 0) return usageError("--seconds is missing");
    if (options.output.empty()) return usageError("-o is missing");
    return 0;
}

// Little-endian whatever the host's byte order.
void toLittleEndian(const int16_t* samples, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        auto value = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
}

struct OutputFile {
    FILE* file = nullptr;
    ~OutputFile() {
        if (file) std::fclose(file);
    }
};

int renderToFiles(Song* song, const RenderOptions& options) {
    OutputFile pcmFile, timelineFile;
    pcmFile.file = std::fopen(options.output.c_str(), "wb");
    if (!pcmFile.file) return fileError(options.output, std::string("cannot write: ") + std::strerror(errno));
    if (!options.timeline.empty()) {
        timelineFile.file = std::fopen(options.timeline.c_str(), "w");
        if (!timelineFile.file) return fileError(options.timeline, std::string("cannot write: ") + std::strerror(errno));
        std::fprintf(timelineFile.file, "block,order,row,time_ms\n");
    }
    if (!beginRender(song)) return fileError(options.input, "out of memory while starting the render");

    const int64_t totalFrames = static_cast<int64_t>(std::floor(options.seconds * renderFrameRate()));
    const int32_t blockFrames = renderBlockFrames();
    std::vector<int16_t> block(static_cast<size_t>(blockFrames) * 2);
    std::vector<uint8_t> bytes;
    int64_t written = 0;
    for (int64_t index = 0; written < totalFrames; ++index) {
        PositionRecord record{};
        renderNextBlock(block.data(), &record);
        int64_t frames = std::min<int64_t>(blockFrames, totalFrames - written);
        toLittleEndian(block.data(), static_cast<size_t>(frames) * 2, bytes);
        if (std::fwrite(bytes.data(), 1, bytes.size(), pcmFile.file) != bytes.size())
            return fileError(options.output, std::string("cannot write: ") + std::strerror(errno));
        if (timelineFile.file)
            std::fprintf(timelineFile.file, "%lld,%u,%u,%d\n", static_cast<long long>(index), record.order, record.row,
                         record.timeMs);
        written += frames;
    }
    stopSong(song);
    if (std::fclose(pcmFile.file) != 0) {
        pcmFile.file = nullptr;
        return fileError(options.output, std::string("cannot write: ") + std::strerror(errno));
    }
    pcmFile.file = nullptr;
    if (timelineFile.file) {
        bool failed = std::ferror(timelineFile.file) != 0;
        failed |= std::fclose(timelineFile.file) != 0;
        timelineFile.file = nullptr;
        if (failed) return fileError(options.timeline, "cannot write");
    }
    return 0;
}

int render(int argc, char** argv) {
    RenderOptions options;
    if (int status = parseRenderOptions(argc, argv, options)) return status;

    std::vector<uint8_t> bytes;
    std::string error;
    if (!readModuleFile(options.input, bytes, error)) return fileError(options.input, "cannot read: " + error);
    installByteStream(bytes);
    Song* song = loadSong(options.input.c_str(), nullptr);
    if (!song) return fileError(options.input, "not a valid XM module");
    int status = renderToFiles(song, options);
    freeSong(song);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usageError("no command");
    std::string command = argv[1];
    if (command == "render") return render(argc, argv);
    if (command == "--help" || command == "-h") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    return usageError("unknown command " + command);
}
