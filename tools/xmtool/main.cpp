// xmtool: plays, renders and describes XM modules from the command line, through the library's public
// interface only.
//
//   xmtool play FILE [--device default|system|null] [--stereo normal|reversed] [--loop] [SOUND]
//   xmtool render FILE -o OUT [--seconds N] [--raw] [--format CONTAINER,SAMPLES] [--rate N] [--mono]
//                 [--stereo normal|reversed] [--timeline OUT.csv] [--subsong N] [--start SECONDS|ORDER:ROW]
//                 [--repeat N] [--gain G] [--fade-out SECONDS] [--mute LIST | --solo LIST] [SOUND]
//   xmtool render FILE... -o FOLDER [--jobs N] [--stems] [--all-subsongs] [the options above but --timeline]
//   xmtool info FILE [--json | --rows [--subsong N]]
//   xmtool patterns FILE [--order N | --pattern N] [--json]
//   xmtool samples FILE -o FOLDER
//   xmtool --version
//   SOUND: [--interpolation nearest|linear|cubic|sinc] [--separation PERCENT] [--tempo F] [--pitch F]
//
// Exit status: 0 done, 1 a failure (a file that cannot be read, loaded or written, a value the module
// does not have such as a channel or a sub-song, no audio device), 2 a usage error. `--` ends the options;
// `-o -` writes to standard output. Channels are numbered from 1 as trackers show them; orders, rows and
// sub-songs from 0.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/xmtool/commands.h"
#include "tools/xmtool/mixer_choice.h"
#include "xmplayer/xmplayer.h"

namespace {

// One day in seconds. It bounds --seconds, --fade-out and the seconds form of --start.
constexpr double MAX_SECONDS = 24.0 * 3600.0;
// Upper bound of the --jobs range check.
constexpr int MAX_JOBS = 1024;
constexpr int MAX_ORDER = 255;      // an XM song has at most 256 orders, and as many sub-songs
constexpr int MAX_PATTERN = 255;    // and at most 256 patterns
// Upper bound of the --repeat range check.
constexpr int MAX_REPEAT = 100000;

// A plain number of seconds above 0 and at most a day.
std::string checkSeconds(const std::string& text) {
    char* end = nullptr;
    // strtod must use up the whole text. No digits leaves end at the start, and "5s" leaves 's' at
    // end. isfinite rejects "inf" and "nan".
    const double seconds = std::strtod(text.c_str(), &end);
    // A value of 0 fails here, although --start accepts 0. For example, "1.5" and "86400" pass,
    // while "0" and "86401" fail. The empty return is what CLI::Validator takes as a pass.
    if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > MAX_SECONDS)
        return "needs a number of seconds above 0 and at most 86400, not " + text;
    return "";
}

// A start: seconds from 0 to a day, or ORDER:ROW, two whole numbers from 0. Empty when well formed, else
// what is wrong; the parts in `controls`.
std::string parseStart(const std::string& text, SongControls& controls) {
    // The form is chosen by whether the text has a colon. Text with no colon must be seconds.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        char* end = nullptr;
        const double seconds = std::strtod(text.c_str(), &end);
        // Unlike checkSeconds, 0 is allowed, so "--start 0" is the beginning.
        if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > MAX_SECONDS)
            return "needs seconds from 0 to 86400 or ORDER:ROW, not " + text;
        controls.start = StartKind::Seconds;
        controls.startSeconds = seconds;
        return "";
    }
    // At most five digits and no sign, so std::stoi cannot overflow and "-1" fails. No bound
    // beyond 99999 is applied here.
    const auto number = [](const std::string& part, int& value) {
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        value = std::stoi(part);
        return true;
    };
    // "3:16" gives order 3 and row 16. "3:" fails on its empty part. "1:2:3" fails because its
    // second part "2:3" holds a colon.
    if (!number(text.substr(0, colon), controls.startOrder) || !number(text.substr(colon + 1), controls.startRow))
        return "needs ORDER:ROW as two whole numbers from 0 (or seconds), not " + text;
    controls.start = StartKind::Row;
    return "";
}

// Parses into a throwaway SongControls, so the parser can reject a bad --start. runRenderCommand
// later parses the same text into the real controls.
std::string checkStart(const std::string& text) {
    SongControls controls;
    return parseStart(text, controls);
}

// A channel as the command line numbers them: 1 to 32, the most an XM module has.
std::string checkChannel(const std::string& text) {
    // The size check comes first, so std::stoi sees at most two digits. For example, "07" passes
    // as 7, and "0", "33" and "+1" fail.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1 || std::stoi(text) > 32)
        return "needs channels numbered from 1 to 32, separated by commas, not " + text;
    return "";
}

std::string checkGain(const std::string& text) {
    char* end = nullptr;
    const double gain = std::strtod(text.c_str(), &end);
    // The negated form also rejects NaN, because every comparison with NaN is false.
    if (end == text.c_str() || *end != '\0' || !(gain >= 0 && gain <= XMPLAYER_GAIN_MAX))
        return "needs a gain from 0 to 4, not " + text;
    return "";
}

std::string checkFactor(const std::string& text) {
    char* end = nullptr;
    const double factor = std::strtod(text.c_str(), &end);
    // As with the gain, writing the test as a negation rejects NaN as well as values outside the
    // library's factor limits.
    if (end == text.c_str() || *end != '\0' || !(factor >= XMPLAYER_FACTOR_MIN && factor <= XMPLAYER_FACTOR_MAX))
        return "needs a factor from 0.25 to 4, not " + text;
    return "";
}

// The interpolations by the names the command line gives them, in the library's numbering.
const std::vector<std::pair<std::string, int32_t>>& interpolationNames() {
    // This is built once, on first use. defineSoundOptions offers these names to the parser, and
    // readSoundOptions maps the chosen name back to the library's value.
    static const std::vector<std::pair<std::string, int32_t>> names = {
        {"nearest", XMPLAYER_INTERPOLATION_NEAREST},
        {"linear", XMPLAYER_INTERPOLATION_LINEAR},
        {"cubic", XMPLAYER_INTERPOLATION_CUBIC},
        {"sinc", XMPLAYER_INTERPOLATION_SINC}};
    return names;
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test comes first, so the start position given to compare cannot wrap below zero.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The containers --format names, and the file name endings that choose them.
struct ContainerName {
    const char* name;
    OutputFormat format;
    // These endings are lower case. chooseFormat lower-cases the output's name before comparing,
    // so "SONG.WAV" matches ".wav".
    std::vector<const char*> extensions;
};

const std::vector<ContainerName>& containerNames() {
    // chooseFormat takes the first entry that matches, in this order.
    static const std::vector<ContainerName> names = {
        {"wav", OutputFormat::Wav, {".wav"}},          {"flac", OutputFormat::Flac, {".flac"}},
        {"raw", OutputFormat::Raw, {".raw", ".pcm"}},  {"ogg", OutputFormat::Ogg, {".ogg", ".oga"}},
        {"opus", OutputFormat::Opus, {".opus"}},        {"mp3", OutputFormat::Mp3, {".mp3"}}};
    return names;
}

// Returns an empty string for a format that has no entry in the table.
std::string containerName(OutputFormat format) {
    for (const ContainerName& container : containerNames())
        if (container.format == format) return container.name;
    return "";
}

// The sample formats --format accepts beside the container names. splitFormats tells the two kinds
// of word apart by membership in this list.
constexpr const char* SAMPLE_NAMES[] = {"s16", "s24", "f32"};

// Container names followed by sample names. CLI::IsMember checks each --format word against this
// list.
std::vector<std::string> formatChoices() {
    std::vector<std::string> choices;
    for (const ContainerName& container : containerNames()) choices.emplace_back(container.name);
    choices.insert(choices.end(), std::begin(SAMPLE_NAMES), std::end(SAMPLE_NAMES));
    return choices;
}

// The output's container: --raw, then --format, then the file's extension; standard output gets WAV.
bool chooseFormat(const std::string& output, bool raw, const std::string& format, OutputFormat& chosen,
                  std::string& problem) {
    std::string lower;
    for (char c : output) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const ContainerName& container : containerNames()) {
        // With --raw, only the raw entry matches. With a --format container, only the entry of
        // that name matches. The name's ending counts only when neither is given. For example,
        // "out.wav" with --format ogg chooses Ogg, and "out.flac" alone chooses FLAC.
        bool named = raw ? container.format == OutputFormat::Raw : format == container.name;
        for (const char* extension : container.extensions)
            named = named || (!raw && format.empty() && endsWith(lower, extension));
        if (named) {
            chosen = container.format;
            return true;
        }
    }
    // "-" has no ending, so standard output without --format falls through to WAV.
    if (format.empty() && output == "-") {
        chosen = OutputFormat::Wav;
        return true;
    }
    // Reached for an ending outside the table, such as "out.aiff" with no --format.
    problem = "cannot tell the format of " + output +
              " from its name: use .wav, .flac, .raw, .ogg, .opus or .mp3, or --format";
    return false;
}

// --format's words: at most one container and one sample format, in any order, in one list or several.
bool splitFormats(const std::vector<std::string>& words, std::string& container, std::string& sample,
                  std::string& problem) {
    for (const std::string& word : words) {
        // The words already passed CLI::IsMember, so a word that is not a sample format is a
        // container name.
        const bool isSample = std::find(std::begin(SAMPLE_NAMES), std::end(SAMPLE_NAMES), word) != std::end(SAMPLE_NAMES);
        std::string& slot = isSample ? sample : container;
        // Repeating the same word is accepted. "flac,s24" fills both slots, and "wav,flac" is
        // refused.
        if (!slot.empty() && slot != word) {
            problem = "--format names two " + std::string(isSample ? "sample formats" : "containers") + ": " + slot +
                      " and " + word;
            return false;
        }
        slot = word;
    }
    return true;
}

// Holds the parser, its subcommands and every variable the parser writes into. Values that need
// checking or converting beyond what CLI11 does are kept as text and converted by the run
// functions after parsing succeeds.
struct CommandLine {
    CLI::App app{"Plays, renders and describes XM modules.", "xmtool"};
    // These are set by defineCommands and stay null until then. commandList and main read them.
    CLI::App* play = nullptr;
    CLI::App* render = nullptr;
    CLI::App* info = nullptr;
    CLI::App* patterns = nullptr;
    CLI::App* samples = nullptr;
    // Filled partly by the parser and completed by runPlayCommand.
    PlayOptions playOptions;
    std::string device = "default";
    std::string playStereo = "normal";
    // Filled partly by the parser and completed by checkOutputFormat and runRenderCommand.
    RenderOptions renderOptions;
    bool raw = false;
    std::vector<std::string> formats;  // --format's words
    // Filled by splitFormats when checkOutputFormat runs.
    std::string container, sample;     // the container and the sample format among them
    // Checked by checkSeconds and converted with strtod in runRenderCommand. Empty means not
    // given.
    std::string seconds;
    std::string renderStereo = "normal";
    int jobs = 0;  // 0: one per processor
    // As text, empty when not given. Each is converted only when set, so the defaults in
    // SongControls stay otherwise.
    std::string start, gain, fadeOut;
    // --interpolation, --separation, --tempo and --pitch of play or render, as given
    std::string interpolation = "linear", tempo, pitch;
    // One string per channel after the comma split, still numbered from 1.
    std::vector<std::string> mute, solo;
    InfoOptions infoOptions;
    PatternsOptions patternsOptions;
    SamplesOptions samplesOptions;
};

// The options that change how the library renders, for play and render alike.
void defineSoundOptions(CLI::App* command, CommandLine& line, SoundSettings& sound) {
    std::vector<std::string> names;
    for (const auto& [name, value] : interpolationNames()) names.push_back(name);
    command
        ->add_option("--interpolation", line.interpolation,
                     "Between a sample's frames: nearest, linear (default: the sound as it always was), cubic "
                     "or sinc")
        ->check(CLI::IsMember(names))
        ->type_name("KIND");
    // Written straight into the settings, because the range check is all it needs.
    command
        ->add_option("--separation", sound.separation,
                     "Stereo separation in percent, 0 (mono) to 200 (default 100: as the song pans)")
        ->check(CLI::Range(0, XMPLAYER_SEPARATION_MAX))
        ->type_name("PERCENT");
    command->add_option("--tempo", line.tempo, "Tempo factor, 0.25 to 4, the pitch unchanged (default 1)")
        ->check(CLI::Validator(checkFactor, ""))
        ->type_name("F");
    command->add_option("--pitch", line.pitch, "Pitch factor, 0.25 to 4, the tempo unchanged (default 1)")
        ->check(CLI::Validator(checkFactor, ""))
        ->type_name("F");
}

// The sound options' text, checked by the parser, as settings.
void readSoundOptions(const CommandLine& line, SoundSettings& sound) {
    for (const auto& [name, value] : interpolationNames())
        if (name == line.interpolation) sound.interpolation = value;
    // strtod without an end pointer is enough here, because checkFactor already accepted the whole
    // text.
    if (!line.tempo.empty()) sound.tempo = std::strtod(line.tempo.c_str(), nullptr);
    if (!line.pitch.empty()) sound.pitch = std::strtod(line.pitch.c_str(), nullptr);
}

// Every command, in the order the help lists them.
std::vector<CLI::App*> commandList(const CommandLine& line) {
    // Null entries before defineCommands runs.
    return {line.play, line.render, line.info, line.patterns, line.samples};
}

constexpr const char* STEREO_HELP =
    "Stereo image: normal (a sample panned left plays on the left, as the module's author heard it) or reversed "
    "(left and right swapped, as the console player plays)";

int stereoSetting(const std::string& name) {
    // Any name but "reversed" gives normal. The parser allows only the two names.
    return name == "reversed" ? XMPLAYER_STEREO_REVERSED : XMPLAYER_STEREO_NORMAL;
}

void definePatternsAndSamples(CommandLine& line) {
    line.patterns = line.app.add_subcommand(
        "patterns", "Show the cells of a module's patterns in tracker notation (every pattern unless one is named).");
    line.patterns->add_option("file", line.patternsOptions.input, "XM module")->required()->type_name("FILE");
    CLI::Option* order =
        line.patterns
            ->add_option("--order", line.patternsOptions.order, "Only the pattern that this order plays (from 0)")
            ->check(CLI::Range(0, MAX_ORDER))
            ->type_name("N");
    line.patterns->add_option("--pattern", line.patternsOptions.pattern, "Only this pattern (from 0)")
        ->check(CLI::Range(0, MAX_PATTERN))
        ->type_name("N")
        ->excludes(order);
    line.patterns->add_flag("--json", line.patternsOptions.json,
                            "One JSON object per pattern and line instead of text, the numbers as stored");

    line.samples = line.app.add_subcommand(
        "samples", "Write every sample that has frames to a WAV file of its own, with its loop, in a folder.");
    line.samples->add_option("file", line.samplesOptions.input, "XM module")->required()->type_name("FILE");
    line.samples
        ->add_option("-o,--output", line.samplesOptions.output,
                     "The folder that receives the files (made when missing), named INSTRUMENT-SAMPLE-NAME.wav")
        ->required()
        ->type_name("FOLDER");
}

void defineCommands(CommandLine& line) {
    // Exactly one command is required. A line with none, or with two, fails parsing and ends in
    // usageError.
    line.app.require_subcommand(1);
    // The project's version, which the library's header carries (xmtool is built with that library).
    line.app.set_version_flag("--version", std::string("xmtool ") + XMPLAYER_VERSION_STRING,
                              "Print xmtool's version and exit");
    line.app.footer("Run 'xmtool COMMAND --help' for a command's options. Exit status: 0 done, 1 failed, 2 usage error.");

    line.play = line.app.add_subcommand("play", "Play a module on the audio device; ESC or q quits.");
    line.play->add_option("file", line.playOptions.input, "XM module")->required()->type_name("FILE");
    line.play->add_option("--device", line.device, "Audio device: default, system or null (silent, in real time)")
        ->check(CLI::IsMember({"default", "system", "null"}))
        ->type_name("DEVICE");
    line.play->add_option("--stereo", line.playStereo, STEREO_HELP)
        ->check(CLI::IsMember({"normal", "reversed"}))
        ->type_name("IMAGE");
    line.play->add_flag("--loop", line.playOptions.loop, "Play on past the end of the song, as it continues");
    defineSoundOptions(line.play, line, line.playOptions.sound);

    line.render = line.app.add_subcommand(
        "render", "Render a module offline to a sound file (16-bit stereo at 44100 Hz unless told otherwise), or "
                  "several into a folder.");
    // One or more positional files. More than one makes the render go into a folder.
    line.render->add_option("file", line.renderOptions.inputs, "XM module(s)")->required()->type_name("FILE");
    line.render
        ->add_option("-o,--output", line.renderOptions.output,
                     "Output file (.wav, .flac, .raw, .ogg, .opus or .mp3), - for standard output; with several "
                     "modules, --stems, --all-subsongs, or ending in /, the folder that receives the files, named "
                     "after the modules")
        ->required()
        ->type_name("OUT");
    line.render->add_option("--seconds", line.seconds, "Seconds to render (default: one pass of the song)")
        ->check(CLI::Validator(checkSeconds, ""))
        ->type_name("N");
    line.render->add_flag("--raw", line.raw, "Headerless little-endian PCM, whatever the output's name");
    line.render
        ->add_option("--format", line.formats,
                     "The container (wav, flac, raw, ogg, opus, mp3), whatever the output's name, and the samples of "
                     "wav, flac and raw (s16, s24, f32; default s16; flac holds no f32): flac,s24")
        ->delimiter(',')
        ->check(CLI::IsMember(formatChoices()))
        ->type_name("FORMAT");
    line.render
        ->add_option("--rate", line.renderOptions.rate, "Frames per second, 8000 to 192000 (default 44100)")
        ->check(CLI::Range(XMPLAYER_RATE_MIN, XMPLAYER_RATE_MAX))
        ->type_name("N");
    line.render->add_flag("--mono", line.renderOptions.mono, "One channel: the mean of left and right");
    line.render->add_flag("--stems", line.renderOptions.stems,
                          "One file per channel, that channel heard alone, named 01, 02...; into a folder");
    line.render->add_flag("--all-subsongs", line.renderOptions.allSubsongs,
                          "One file per sub-song, named NAME-00, NAME-01...; into a folder");
    line.render->add_option("--stereo", line.renderStereo, STEREO_HELP)
        ->check(CLI::IsMember({"normal", "reversed"}))
        ->type_name("IMAGE");
    line.render->add_option("--timeline", line.renderOptions.timeline,
                            "Also write block,order,row,time_ms for every rendered block to this CSV file (one module only)")
        ->type_name("CSV");
    // Left at 0 when not given. runRenderCommand then uses one job per processor.
    line.render->add_option("--jobs", line.jobs, "Modules rendered at once into a folder (default: one per processor)")
        ->check(CLI::Range(1, MAX_JOBS))
        ->type_name("N");
    // The range check only bounds the number. Whether the module has that sub-song is not checked
    // here.
    line.render
        ->add_option("--subsong", line.renderOptions.controls.subsong,
                     "Sub-song to render, numbered from 0 as 'xmtool info' lists them (default 0: the song from order 0)")
        ->check(CLI::Range(0, MAX_ORDER))
        ->type_name("N");
    line.render
        ->add_option("--start", line.start,
                     "Start at a time in seconds, or at ORDER:ROW, where the song first plays that row (orders and rows "
                     "from 0)")
        ->check(CLI::Validator(checkStart, ""))
        ->type_name("WHERE");
    line.render
        ->add_option("--repeat", line.renderOptions.controls.repeat,
                     "Play the song N more times after the first pass, from where it comes back to, and stop where it "
                     "ends (default: one pass; with --seconds alone the song plays on)")
        ->check(CLI::Range(0, MAX_REPEAT))
        ->type_name("N");
    defineSoundOptions(line.render, line, line.renderOptions.sound);
    line.render->add_option("--gain", line.gain, "Master gain, 0 to 4 (default 1: unchanged)")
        ->check(CLI::Validator(checkGain, ""))
        ->type_name("G");
    line.render->add_option("--fade-out", line.fadeOut, "Fade the last SECONDS of the render to silence")
        ->check(CLI::Validator(checkSeconds, ""))
        ->type_name("SECONDS");
    CLI::Option* mute = line.render->add_option("--mute", line.mute, "Channels not heard, numbered from 1: 1,3,5")
                            ->delimiter(',')
                            ->check(CLI::Validator(checkChannel, ""))
                            ->type_name("LIST");
    line.render->add_option("--solo", line.solo, "The only channels heard, numbered from 1: 2 or 2,4")
        ->delimiter(',')
        ->check(CLI::Validator(checkChannel, ""))
        ->type_name("LIST")
        ->excludes(mute);

    line.info = line.app.add_subcommand("info", "Show what a module's header and instruments say, and its length.");
    line.info->add_option("file", line.infoOptions.input, "XM module")->required()->type_name("FILE");
    CLI::Option* json = line.info->add_flag("--json", line.infoOptions.json, "One JSON object instead of text");
    CLI::Option* rows =
        line.info->add_flag("--rows", line.infoOptions.rows,
                            "The row timing of one pass instead: CSV lines order,row,frame (frames at 44100 Hz from the "
                            "start of the sub-song) under a header line")
            ->excludes(json);
    line.info
        ->add_option("--subsong", line.infoOptions.subsong, "With --rows: the sub-song, numbered from 0 (default 0)")
        ->check(CLI::Range(0, MAX_ORDER))
        ->type_name("N")
        ->needs(rows);
    definePatternsAndSamples(line);
    for (CLI::App* command : commandList(line)) command->footer("");
}

// The subcommand the line named, for its usage; the tool itself when none.
const CLI::App* namedCommand(const CommandLine& line) {
    for (const CLI::App* command : commandList(line))
        if (command->parsed()) return command;
    return &line.app;
}

std::string helpText(const CommandLine& line) {
    const CLI::App* command = namedCommand(line);
    // A subcommand's help is given "xmtool" as the name before it, so its usage line reads "xmtool
    // render ...".
    return command == &line.app ? line.app.help() : command->help("xmtool");
}

bool isCommand(const CommandLine& line, const std::string& name) {
    for (const CLI::App* command : commandList(line))
        if (command->get_name() == name) return true;
    return false;
}

// Prints, for example, "xmtool render: PROBLEM", then the help's usage line, then where to find
// the full help. Returns EXIT_USAGE.
int usageError(const CommandLine& line, const std::string& problem) {
    const CLI::App* command = namedCommand(line);
    const std::string name = command == &line.app ? "xmtool" : "xmtool " + command->get_name();
    // The help's usage line, and where the rest is.
    const std::string help = helpText(line);
    const size_t usage = help.find("Usage:");
    // When no newline follows "Usage:", the npos length makes substr take the rest of the help
    // text.
    const std::string usageLine = usage == std::string::npos ? "" : help.substr(usage, help.find('\n', usage) - usage);
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s --help' for more.\n", name.c_str(), problem.c_str(), usageLine.c_str(),
                 name.c_str());
    return EXIT_USAGE;
}

// Whether the output names a folder by its last character.
bool namesFolder(const std::string& output) {
#ifdef _WIN32
    // Windows paths may also end in a backslash.
    if (endsWith(output, "\\")) return true;
#endif
    return endsWith(output, "/");
}

std::string lowerCase(const std::string& text) {
    // Used by checkFolderRender so that output paths differing only in case count as the same
    // file.
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Several modules, --stems, --all-subsongs or an output ending in a slash: files in the folder, in the
// container that --raw or --format names, WAV by default.
int checkFolderRender(CommandLine& line) {
    RenderOptions& options = line.renderOptions;
    // The timeline is refused for several modules, --stems and --all-subsongs. A single module
    // with an output ending in a slash may still keep it.
    const bool severalFiles = options.inputs.size() > 1 || options.stems || options.allSubsongs;
    // Standard output cannot receive several files.
    if (options.output == "-")
        return usageError(line, "several modules, --stems and --all-subsongs render into a folder, not to standard output");
    if (severalFiles && !options.timeline.empty())
        return usageError(line, "--timeline takes one module rendered to one file, not " +
                                    (options.inputs.size() > 1 ? std::to_string(options.inputs.size()) + " modules"
                                                               : std::string("--stems or --all-subsongs")));
    std::string problem;
    if (line.raw || !line.container.empty()) {
        // An empty output name means no ending can choose the container. Only --raw or the
        // --format container does.
        if (!chooseFormat("", line.raw, line.container, options.format, problem)) return usageError(line, problem);
    } else {
        options.format = OutputFormat::Wav;
    }
    // Two modules of the same name would write the same file (compared without case, as some file systems
    // compare names).
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string output = outputInFolder(options.output, options.inputs[i], options.format);
        for (size_t j = 0; j < i; ++j)
            if (lowerCase(outputInFolder(options.output, options.inputs[j], options.format)) == lowerCase(output))
                return usageError(line, options.inputs[j] + " and " + options.inputs[i] + " would both be written to " +
                                            output);
    }
    return EXIT_DONE;
}

// The container and the sample format: from --raw, --format and the output's name, each checked against
// the others and against what this build writes.
int checkOutputFormat(CommandLine& line) {
    RenderOptions& options = line.renderOptions;
    std::string problem;
    if (!splitFormats(line.formats, line.container, line.sample, problem)) return usageError(line, problem);
    // "--raw --format raw" agree and are accepted.
    if (line.raw && !line.container.empty() && line.container != "raw") return usageError(line, "--raw contradicts --format");
    // Decides between one file and a folder before the container is chosen, because the two are
    // chosen differently.
    options.intoFolder = options.inputs.size() > 1 || namesFolder(options.output) || options.stems || options.allSubsongs;
    if (options.intoFolder) {
        const int status = checkFolderRender(line);
        if (status != EXIT_DONE) return status;
    } else if (!chooseFormat(options.output, line.raw, line.container, options.format, problem)) {
        return usageError(line, problem);
    }
    const bool lossy = options.format == OutputFormat::Ogg || options.format == OutputFormat::Opus ||
                       options.format == OutputFormat::Mp3;
    // s24 or f32 with ogg, opus or mp3 is a usage error rather than being ignored.
    if (!line.sample.empty() && lossy)
        return usageError(line, "--format " + line.sample + " is for wav, flac and raw; " + containerName(options.format) +
                                    " is lossy and encodes the render its own way");
    // With no sample format named, the render uses s16.
    options.sample = line.sample == "s24" ? SampleFormat::S24 : line.sample == "f32" ? SampleFormat::F32 : SampleFormat::S16;
    // Whatever renderOutputProblem reports is shown as a usage error, with exit status 2.
    problem = renderOutputProblem(options);
    if (!problem.empty()) return usageError(line, problem);
    return EXIT_DONE;
}

int runRenderCommand(CommandLine& line) {
    RenderOptions& options = line.renderOptions;
    // These conflicts are checked before the output, so they are reported first.
    if (options.stems && (!line.mute.empty() || !line.solo.empty()))
        return usageError(line, "--stems renders each channel alone: leave out --mute and --solo");
    // count() tells an explicit --subsong from its default of 0.
    if (options.allSubsongs && line.render->count("--subsong") > 0)
        return usageError(line, "--all-subsongs renders every sub-song: leave out --subsong");
    const int status = checkOutputFormat(line);
    if (status != EXIT_DONE) return status;
    // Checked after checkOutputFormat, which has already refused "-" for folder renders.
    if (options.output == "-" && options.timeline == "-")
        return usageError(line, "the audio and the timeline cannot both go to standard output");
    if (!line.seconds.empty()) options.seconds = std::strtod(line.seconds.c_str(), nullptr);
    SongControls& controls = options.controls;
    // The result is ignored because checkStart already accepted the same text.
    if (!line.start.empty()) parseStart(line.start, controls);
    if (!line.gain.empty()) controls.gain = std::strtod(line.gain.c_str(), nullptr);
    if (!line.fadeOut.empty()) controls.fadeOutSeconds = std::strtod(line.fadeOut.c_str(), nullptr);
    // std::stoi cannot fail here, because checkChannel accepted each entry. The numbers are passed
    // on still counted from 1.
    for (const std::string& channel : line.mute) controls.muted.push_back(std::stoi(channel));
    for (const std::string& channel : line.solo) controls.solo.push_back(std::stoi(channel));
    options.stereo = stereoSetting(line.renderStereo);
    readSoundOptions(line, options.sound);
    // hardware_concurrency may return 0 when the count is unknown. The std::max keeps at least one
    // job.
    options.jobs = line.jobs > 0 ? line.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return runRender(options);
}

int runPlayCommand(CommandLine& line) {
    // "default" and "system" both choose the system device. Only "null" differs.
    line.playOptions.device = line.device == "null" ? XMPLAYER_DEVICE_NULL : XMPLAYER_DEVICE_SYSTEM;
    line.playOptions.stereo = stereoSetting(line.playStereo);
    readSoundOptions(line, line.playOptions.sound);
    return runPlay(line.playOptions);
}

}  // namespace

int main(int argc, char** argv) {
    selectMixerPathFromEnvironment();
    // A closed pipe is reported as a failed write, not a silent death.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    CommandLine line;
    defineCommands(line);
    // Catches a mistyped command such as "xmtool plya song.xm" before CLI11 parses it, and names
    // the word. Arguments that start with '-', such as --version, go to the parser.
    if (argc > 1 && argv[1][0] != '-' && !isCommand(line, argv[1]))
        return usageError(line, std::string("unknown command ") + argv[1]);
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(helpText(line).c_str(), stdout);
        return EXIT_DONE;
    } catch (const CLI::CallForVersion& version) {
        // The exception's text is the string given to set_version_flag.
        std::printf("%s\n", version.what());
        return EXIT_DONE;
    } catch (const CLI::ParseError& error) {
        return usageError(line, error.what());
    }
    if (line.render->parsed()) return runRenderCommand(line);
    if (line.play->parsed()) return runPlayCommand(line);
    if (line.patterns->parsed()) return runPatterns(line.patternsOptions);
    if (line.samples->parsed()) return runSamples(line.samplesOptions);
    // require_subcommand(1) ensures some command parsed, so reaching this line means info.
    return runInfo(line.infoOptions);
}
