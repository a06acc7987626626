// xmtool's commands, each run from options that main has parsed and checked.
#pragma once

#include <string>
#include <vector>

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;  // a file could not be read, loaded or written, or the device failed
constexpr int EXIT_USAGE = 2;   // the command line is wrong

enum class OutputFormat { Wav, Flac, Raw };

struct RenderOptions {
    std::vector<std::string> inputs;  // one file, or several rendered into the folder `output`
    std::string output;               // a file, "-" for standard output, or the folder of a batch
    bool intoFolder = false;          // `output` is a folder: each input becomes a file in it
    OutputFormat format = OutputFormat::Wav;
    std::string timeline;  // empty for none, "-" for standard output; one input only
    double seconds = 0;    // 0: one pass of the song
    int stereo = 0;        // xmplayer_stereo
    int jobs = 1;          // files rendered at once in a batch
};

struct PlayOptions {
    std::string input;
    int device = 0;     // xmplayer_device
    int stereo = 0;     // xmplayer_stereo
    bool loop = false;  // play on past the end of the pass, as the song itself continues
};

struct InfoOptions {
    std::string input;
    bool json = false;
};

// The file an input becomes in a folder: the input's name without its extension, and the format's
// (.wav, .flac or .raw).
std::string outputInFolder(const std::string& folder, const std::string& input, OutputFormat format);

int runRender(const RenderOptions& options);
int runPlay(const PlayOptions& options);
int runInfo(const InfoOptions& options);
