// xmtool's commands, each run from options that main has parsed and checked.
#pragma once

#include <string>

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;  // a file could not be read, loaded or written, or the device failed
constexpr int EXIT_USAGE = 2;   // the command line is wrong

enum class OutputFormat { Wav, Flac, Raw };

struct RenderOptions {
    std::string input;
    std::string output;    // "-" for standard output
    OutputFormat format = OutputFormat::Wav;
    std::string timeline;  // empty for none, "-" for standard output
    double seconds = 0;    // 0: one pass of the song
};

struct PlayOptions {
    std::string input;
    int device = 0;     // AUDIO_DEVICE_*
    bool loop = false;  // play on past the end of the pass, as the song itself continues
};

struct InfoOptions {
    std::string input;
    bool json = false;
};

int runRender(const RenderOptions& options);
int runPlay(const PlayOptions& options);
int runInfo(const InfoOptions& options);
