/*
 * Loads XM files in two ways. Through the global interface, loadModuleFile reads the file and
 * loadModuleBytes gives the kept bytes to loadSong. Into a ModulePlayer, any earlier player is
 * destroyed, a new one is created, given the environment's mixer path and loaded from the bytes. A
 * read failure is reported with a "cannot read:" prefix, and a load failure in the library's own
 * words through describeLoadError.
 */
#include "tools/xmtool/module_file.h"

#include "tools/xmtool/file_stream.h"
#include "tools/xmtool/mixer_choice.h"

using namespace xmplayer;

std::string describeLoadError(const xmplayer_load_error& error) {
    // The library's own words, sized to fit.
    std::string text(xmplayer_error_message(&error, nullptr, 0), '\0');
    // The first call, with no buffer, gives the length the string is sized to. This call writes
    // into the string, and the extra byte is the terminator std::string keeps past its size.
    xmplayer_error_message(&error, text.data(), text.size() + 1);
    return text;
}

std::string describeLoadError(const LoadError& error, int64_t fileBytes) {
    // The global interface's codes are the C interface's.
    static_assert(XMPLAYER_LOAD_OPEN == LOAD_ERROR_OPEN && XMPLAYER_LOAD_SIGNATURE == LOAD_ERROR_SIGNATURE &&
                  XMPLAYER_LOAD_TRUNCATED == LOAD_ERROR_TRUNCATED &&
                  XMPLAYER_LOAD_TOO_MANY_SAMPLES == LOAD_ERROR_TOO_MANY_SAMPLES &&
                  XMPLAYER_LOAD_REFUSED_VALUE == LOAD_ERROR_REFUSED_VALUE &&
                  XMPLAYER_LOAD_OUT_OF_MEMORY == LOAD_ERROR_OUT_OF_MEMORY);
    // No stream table is an open failure to the user: the file could not be read as a module.
    const int32_t code = error.code == LOAD_ERROR_NO_STREAM ? XMPLAYER_LOAD_OPEN : error.code;
    // The fields follow the record's order: code, item, pattern, instrument, sample, offset, value
    // and stream size, which here is the file's length. For open failures the item is left blank.
    const xmplayer_load_error record{code,         code == XMPLAYER_LOAD_OPEN ? "" : error.item,
                                     error.pattern, error.instrument, error.sample, error.offset, error.value,
                                     fileBytes};
    return describeLoadError(record);
}

Song* loadModuleBytes(const std::vector<uint8_t>& bytes, std::string& problem) {
    installByteStream(bytes);
    Song* song = loadSong("module", nullptr);
    // The problem is set only on failure, and the global error is read at once, before any other
    // load can replace it.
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
    // Any earlier player goes first, so one ModulePlayer can be loaded again. A player whose load
    // fails stays in the struct, and the destructor or the next call destroys it.
    xmplayer_destroy(module.player);
    module.player = nullptr;
    const int created = xmplayer_create(&settings, &module.player);
    if (created != XMPLAYER_OK) {
        problem = std::string("cannot create a player: ") + xmplayer_result_text(created);
        return false;
    }
    // The mixer path is applied before loading, as the player is created.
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
