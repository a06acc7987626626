#include "tools/xmtool/module_file.h"

#include "tools/xmtool/file_stream.h"
#include "tools/xmtool/mixer_choice.h"

using namespace xmplayer;

namespace {

// " of pattern 3", " of instrument 2, sample 0", or nothing.
std::string location(const LoadError& error) {
    std::string text;
    if (error.pattern >= 0) text += " of pattern " + std::to_string(error.pattern);
    if (error.instrument >= 0) text += " of instrument " + std::to_string(error.instrument + 1);
    if (error.sample >= 0) text += ", sample " + std::to_string(error.sample);
    return text;
}

}  // namespace

std::string describeLoadError(const LoadError& error, int64_t fileBytes) {
    const std::string item = error.item ? error.item : "";
    switch (error.code) {
    case LOAD_ERROR_SIGNATURE:
        return "not an XM module: it does not start with \"Extended Module: \"";
    case LOAD_ERROR_TRUNCATED: {
        std::string text = "truncated: the file ends (after " + std::to_string(fileBytes) + " bytes) inside the " + item +
                           location(error);
        if (error.offset >= 0) text += ", which starts at byte " + std::to_string(error.offset);
        return text;
    }
    case LOAD_ERROR_TOO_MANY_SAMPLES:
        return "instrument " + std::to_string(error.instrument + 1) + " has " + std::to_string(error.value) +
               " samples; at most 16 are allowed";
    case LOAD_ERROR_REFUSED_VALUE:
        return "value refused: " + item + location(error) + " is " + std::to_string(error.value);
    case LOAD_ERROR_OUT_OF_MEMORY:
        return "out of memory: cannot allocate " + std::to_string(error.value) + " bytes for the " + item +
               location(error);
    case LOAD_ERROR_OPEN:
    case LOAD_ERROR_NO_STREAM:
        return "cannot open the module";
    default:
        return "cannot load the module";
    }
}

std::string describeLoadError(const xmplayer_load_error& error) {
    // The C interface's codes are the global interface's.
    static_assert(XMPLAYER_LOAD_OPEN == LOAD_ERROR_OPEN && XMPLAYER_LOAD_SIGNATURE == LOAD_ERROR_SIGNATURE &&
                  XMPLAYER_LOAD_TRUNCATED == LOAD_ERROR_TRUNCATED &&
                  XMPLAYER_LOAD_TOO_MANY_SAMPLES == LOAD_ERROR_TOO_MANY_SAMPLES &&
                  XMPLAYER_LOAD_REFUSED_VALUE == LOAD_ERROR_REFUSED_VALUE &&
                  XMPLAYER_LOAD_OUT_OF_MEMORY == LOAD_ERROR_OUT_OF_MEMORY);
    const LoadError record{error.code, error.item, error.pattern, error.instrument,
                           error.sample, error.offset, error.value};
    return describeLoadError(record, error.stream_size);
}

Song* loadModuleBytes(const std::vector<uint8_t>& bytes, std::string& problem) {
    installByteStream(bytes);
    Song* song = loadSong("module", nullptr);
    if (!song) problem = describeLoadError(getLoadError(), static_cast<int64_t>(bytes.size()));
    return song;
}

bool loadModuleFile(const std::string& path, ModuleFile& module, std::string& problem) {
    std::string error;
    if (!readModuleFile(path, module.bytes, error)) {
        problem = "cannot read: " + error;
        return false;
    }
    module.song = loadModuleBytes(module.bytes, problem);
    return module.song != nullptr;
}

void freeModuleFile(ModuleFile& module) {
    freeSong(module.song);
    module.song = nullptr;
}

bool loadModulePlayer(const std::vector<uint8_t>& bytes, const xmplayer_settings& settings, ModulePlayer& module,
                      std::string& problem) {
    xmplayer_destroy(module.player);
    module.player = nullptr;
    const int created = xmplayer_create(&settings, &module.player);
    if (created != XMPLAYER_OK) {
        problem = std::string("cannot create a player: ") + xmplayer_result_text(created);
        return false;
    }
    applyMixerChoice(module.player);
    xmplayer_load_error error{};
    if (xmplayer_load_memory(module.player, bytes.data(), bytes.size(), &error) == XMPLAYER_OK) return true;
    problem = describeLoadError(error);
    return false;
}

bool loadModulePlayer(const std::string& path, const xmplayer_settings& settings, ModulePlayer& module,
                      std::string& problem) {
    std::string error;
    if (!readModuleFile(path, module.bytes, error)) {
        problem = "cannot read: " + error;
        return false;
    }
    return loadModulePlayer(module.bytes, settings, module, problem);
}
