// xmtool's commands, each run from options that main has parsed and checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/xmtool/sound_file.h"

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;  // a file could not be read, loaded or written, or the device failed
constexpr int EXIT_USAGE = 2;   // the command line is wrong

// The output's container: a sound file, or headerless little-endian samples.
enum class OutputFormat { Wav, Flac, Raw, Ogg, Opus, Mp3 };

// Where a render starts: the song's start, a time, or the first time the song plays a row of an order.
enum class StartKind { Song, Seconds, Row };

// How the song plays in a render, applied to each file.
struct SongControls {
    int subsong = 0;  // numbered from 0, as `info` lists them
    StartKind start = StartKind::Song;
    double startSeconds = 0;
    int startOrder = 0;
    int startRow = 0;
    int repeat = -1;           // passes after the first; -1: not given
    double gain = 1.0;         // 0..4
    double fadeOutSeconds = 0; // 0: no fade
    std::vector<int> muted;    // channels numbered from 1
    std::vector<int> solo;     // channels numbered from 1: every other one is muted
};

// How the library renders: the player settings that change the sound (the defaults leave it as it always was).
struct SoundSettings {
    int32_t interpolation = 0;  // xmplayer_interpolation
    int32_t separation = 100;   // percent
    double tempo = 1.0;         // tempo factor
    double pitch = 1.0;         // pitch factor
};

struct RenderOptions {
    std::vector<std::string> inputs;  // one file, or several rendered into the folder `output`
    std::string output;               // a file, "-" for standard output, or the folder of a batch
    bool intoFolder = false;          // `output` is a folder: each input becomes a file in it (or several:
                                      // its sub-songs, its channels)
    OutputFormat format = OutputFormat::Wav;
    SampleFormat sample = SampleFormat::S16;  // WAV, FLAC and raw; the lossy formats encode the float render
    int32_t rate = 44100;                      // frames per second
    bool mono = false;                         // one channel, the mean of left and right
    bool stems = false;                        // one file per channel, that channel heard alone
    bool allSubsongs = false;                  // one file per sub-song
    std::string timeline;  // empty for none, "-" for standard output; one input only
    double seconds = 0;    // 0: one pass of the song (or the passes of controls.repeat)
    int stereo = 0;        // xmplayer_stereo
    int jobs = 1;          // files rendered at once in a batch
    SongControls controls;
    SoundSettings sound;
};

struct PlayOptions {
    std::string input;
    int device = 0;     // xmplayer_device
    int stereo = 0;     // xmplayer_stereo
    bool loop = false;  // play on past the end of the pass, as the song itself continues
    SoundSettings sound;
};

struct InfoOptions {
    std::string input;
    bool json = false;
    bool rows = false;  // the row timing of one pass as CSV instead
    int subsong = 0;    // the sub-song of the row timing
};

struct PatternsOptions {
    std::string input;
    int order = -1;    // the pattern this order plays; -1: not given
    int pattern = -1;  // this pattern; -1: not given (with neither, every pattern)
    bool json = false;
};

struct SamplesOptions {
    std::string input;
    std::string output;  // the folder that receives one WAV file per sample
};

// The file an input becomes in a folder: the input's name without its extension, and the format's
// (.wav, .flac, .raw, .ogg, .opus or .mp3).
std::string outputInFolder(const std::string& folder, const std::string& input, OutputFormat format);
// Empty when this build writes the render's output as the options ask (its format, rate and channels);
// else why not, naming what it can write. Writes no file.
std::string renderOutputProblem(const RenderOptions& options);

int runRender(const RenderOptions& options);
int runPlay(const PlayOptions& options);
int runInfo(const InfoOptions& options);
int runPatterns(const PatternsOptions& options);
int runSamples(const SamplesOptions& options);
