/*
 * Loads modules through the C interface only. loadModule keeps the file's bytes and loads them
 * into a standalone module, and loadModulePlayer loads them into a fresh player carrying the
 * environment's mixer path. Failures come back as "cannot read:" text or as the library's own
 * message.
 */
#include "tools/xmtool/module_player.h"

#include "tools/xmtool/file_stream.h"
#include "tools/xmtool/mixer_choice.h"

std::string describeLoadError(const xmplayer_load_error& error) {
    // The library's own words, sized to fit.
    std::string text(xmplayer_error_message(&error, nullptr, 0), '\0');
    xmplayer_error_message(&error, text.data(), text.size() + 1);
    return text;
}

bool loadModule(const std::string& path, ModuleHandle& module, std::string& problem) {
    std::string error;
    if (!readModuleFile(path, module.bytes, error)) {
        problem = "cannot read: " + error;
        return false;
    }
    // Released only after the read succeeds, so a failed read leaves an earlier module in place.
    xmplayer_module_release(module.module);
    module.module = nullptr;
    xmplayer_load_error loadError{};
    if (xmplayer_module_load_memory(module.bytes.data(), module.bytes.size(), &module.module, &loadError) ==
        XMPLAYER_OK)
        return true;
    problem = describeLoadError(loadError);
    return false;
}

bool loadModulePlayer(const std::vector<uint8_t>& bytes, const xmplayer_settings& settings, ModulePlayer& module,
                      std::string& problem) {
    // Any earlier player goes first, so one ModulePlayer can be loaded again. A player whose load
    // fails stays in the struct for its destructor.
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
