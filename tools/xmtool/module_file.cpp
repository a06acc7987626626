#include "tools/xmtool/module_file.h"

#include "tools/xmtool/file_stream.h"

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

bool loadModuleFile(const std::string& path, ModuleFile& module, std::string& problem) {
    std::string error;
    if (!readModuleFile(path, module.bytes, error)) {
        problem = "cannot read: " + error;
        return false;
    }
    installByteStream(module.bytes);
    module.song = loadSong(path.c_str(), nullptr);
    if (module.song) return true;
    problem = describeLoadError(getLoadError(), static_cast<int64_t>(module.bytes.size()));
    return false;
}

void freeModuleFile(ModuleFile& module) {
    freeSong(module.song);
    module.song = nullptr;
}
