// xmtool: plays, renders and describes XM modules from the command line, through the library's public
// interface only.
//
//   xmtool play FILE [--device default|system|null] [--stereo normal|reversed] [--loop]
//   xmtool render FILE -o OUT [--seconds N] [--raw | --format wav|flac|raw] [--stereo normal|reversed]
//                 [--timeline OUT.csv]
//   xmtool render FILE... -o FOLDER [--jobs N] [the options above but --timeline]
//   xmtool info FILE [--json]
//
// Exit status: 0 done, 1 a failure (a file that cannot be read, loaded or written, no audio device), 2 a
// usage error. `--` ends the options; `-o -` writes to standard output.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tools/xmtool/commands.h"
#include "tools/xmtool/mixer_choice.h"
#include "xmplayer/xmplayer.h"

namespace {

constexpr double MAX_SECONDS = 24.0 * 3600.0;
constexpr int MAX_JOBS = 1024;

// A plain number of seconds above 0 and at most a day.
std::string checkSeconds(const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > MAX_SECONDS)
        return "needs a number of seconds above 0 and at most 86400, not " + text;
    return "";
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The output format: --raw, then --format, then the file's extension; standard output gets WAV.
bool chooseFormat(const std::string& output, bool raw, const std::string& format, OutputFormat& chosen,
                  std::string& problem) {
    std::string lower;
    for (char c : output) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (raw || format == "raw") {
        chosen = OutputFormat::Raw;
    } else if (format == "wav" || (format.empty() && (output == "-" || endsWith(lower, ".wav")))) {
        chosen = OutputFormat::Wav;
    } else if (format == "flac" || (format.empty() && endsWith(lower, ".flac"))) {
        chosen = OutputFormat::Flac;
    } else if (format.empty() && (endsWith(lower, ".raw") || endsWith(lower, ".pcm"))) {
        chosen = OutputFormat::Raw;
    } else {
        problem = "cannot tell the format of " + output + " from its name: use .wav, .flac or .raw, or --format";
        return false;
    }
    return true;
}

struct CommandLine {
    CLI::App app{"Plays, renders and describes XM modules.", "xmtool"};
    CLI::App* play = nullptr;
    CLI::App* render = nullptr;
    CLI::App* info = nullptr;
    PlayOptions playOptions;
    std::string device = "default";
    std::string playStereo = "normal";
    RenderOptions renderOptions;
    bool raw = false;
    std::string format;
    std::string seconds;
    std::string renderStereo = "normal";
    int jobs = 0;  // 0: one per processor
    InfoOptions infoOptions;
};

constexpr const char* STEREO_HELP =
    "Stereo image: normal (a sample panned left plays on the left, as the module's author heard it) or reversed "
    "(left and right swapped, as the console player plays)";

int stereoSetting(const std::string& name) {
    return name == "reversed" ? XMPLAYER_STEREO_REVERSED : XMPLAYER_STEREO_NORMAL;
}

void defineCommands(CommandLine& line) {
    line.app.require_subcommand(1);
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

    line.render = line.app.add_subcommand(
        "render", "Render a module offline to 16-bit stereo 44100 Hz audio, or several into a folder.");
    line.render->add_option("file", line.renderOptions.inputs, "XM module(s)")->required()->type_name("FILE");
    line.render
        ->add_option("-o,--output", line.renderOptions.output,
                     "Output file (.wav, .flac or .raw), - for standard output; with several modules, or ending in "
                     "/, the folder that receives one file per module, named after it")
        ->required()
        ->type_name("OUT");
    line.render->add_option("--seconds", line.seconds, "Seconds to render (default: one pass of the song)")
        ->check(CLI::Validator(checkSeconds, ""))
        ->type_name("N");
    line.render->add_flag("--raw", line.raw, "Headerless little-endian PCM, whatever the output's name");
    line.render->add_option("--format", line.format, "Output format, whatever the output's name")
        ->check(CLI::IsMember({"wav", "flac", "raw"}))
        ->type_name("FORMAT");
    line.render->add_option("--stereo", line.renderStereo, STEREO_HELP)
        ->check(CLI::IsMember({"normal", "reversed"}))
        ->type_name("IMAGE");
    line.render->add_option("--timeline", line.renderOptions.timeline,
                            "Also write block,order,row,time_ms for every rendered block to this CSV file (one module only)")
        ->type_name("CSV");
    line.render->add_option("--jobs", line.jobs, "Modules rendered at once into a folder (default: one per processor)")
        ->check(CLI::Range(1, MAX_JOBS))
        ->type_name("N");

    line.info = line.app.add_subcommand("info", "Show what a module's header and instruments say, and its length.");
    line.info->add_option("file", line.infoOptions.input, "XM module")->required()->type_name("FILE");
    line.info->add_flag("--json", line.infoOptions.json, "One JSON object instead of text");
    for (CLI::App* command : {line.play, line.render, line.info}) command->footer("");
}

// The subcommand the line named, for its usage; the tool itself when none.
const CLI::App* namedCommand(const CommandLine& line) {
    for (const CLI::App* command : {line.play, line.render, line.info})
        if (command->parsed()) return command;
    return &line.app;
}

std::string helpText(const CommandLine& line) {
    const CLI::App* command = namedCommand(line);
    return command == &line.app ? line.app.help() : command->help("xmtool");
}

bool isCommand(const CommandLine& line, const std::string& name) {
    for (const CLI::App* command : {line.play, line.render, line.info})
        if (command->get_name() == name) return true;
    return false;
}

int usageError(const CommandLine& line, const std::string& problem) {
    const CLI::App* command = namedCommand(line);
    const std::string name = command == &line.app ? "xmtool" : "xmtool " + command->get_name();
    // The help's usage line, and where the rest is.
    const std::string help = helpText(line);
    const size_t usage = help.find("Usage:");
    const std::string usageLine = usage == std::string::npos ? "" : help.substr(usage, help.find('\n', usage) - usage);
    std::fprintf(stderr, "%s: %s\n%s\nRun '%s --help' for more.\n", name.c_str(), problem.c_str(), usageLine.c_str(),
                 name.c_str());
    return EXIT_USAGE;
}

// Whether the output names a folder by its last character.
bool namesFolder(const std::string& output) {
#ifdef _WIN32
    if (endsWith(output, "\\")) return true;
#endif
    return endsWith(output, "/");
}

std::string lowerCase(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Several modules, or an output ending in a slash: one file per module in the folder, in the format that
// --raw or --format names, WAV by default.
int checkFolderRender(CommandLine& line) {
    RenderOptions& options = line.renderOptions;
    if (options.output == "-") return usageError(line, "several modules render into a folder, not to standard output");
    if (options.inputs.size() > 1 && !options.timeline.empty())
        return usageError(line, "--timeline takes one module, not " + std::to_string(options.inputs.size()));
    if (line.raw && !line.format.empty() && line.format != "raw") return usageError(line, "--raw contradicts --format");
    options.format = line.raw || line.format == "raw" ? OutputFormat::Raw
                     : line.format == "flac"          ? OutputFormat::Flac
                                                      : OutputFormat::Wav;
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

int runRenderCommand(CommandLine& line) {
    RenderOptions& options = line.renderOptions;
    options.intoFolder = options.inputs.size() > 1 || namesFolder(options.output);
    if (options.intoFolder) {
        const int status = checkFolderRender(line);
        if (status != EXIT_DONE) return status;
    } else {
        std::string problem;
        if (!chooseFormat(options.output, line.raw, line.format, options.format, problem))
            return usageError(line, problem);
        if (line.raw && !line.format.empty() && line.format != "raw")
            return usageError(line, "--raw contradicts --format");
    }
    if (options.output == "-" && options.timeline == "-")
        return usageError(line, "the audio and the timeline cannot both go to standard output");
    if (!line.seconds.empty()) options.seconds = std::strtod(line.seconds.c_str(), nullptr);
    options.stereo = stereoSetting(line.renderStereo);
    options.jobs = line.jobs > 0 ? line.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return runRender(options);
}

int runPlayCommand(CommandLine& line) {
    line.playOptions.device = line.device == "null" ? XMPLAYER_DEVICE_NULL : XMPLAYER_DEVICE_SYSTEM;
    line.playOptions.stereo = stereoSetting(line.playStereo);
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
    if (argc > 1 && argv[1][0] != '-' && !isCommand(line, argv[1]))
        return usageError(line, std::string("unknown command ") + argv[1]);
    try {
        line.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(helpText(line).c_str(), stdout);
        return EXIT_DONE;
    } catch (const CLI::ParseError& error) {
        return usageError(line, error.what());
    }
    if (line.render->parsed()) return runRenderCommand(line);
    if (line.play->parsed()) return runPlayCommand(line);
    return runInfo(line.infoOptions);
}
