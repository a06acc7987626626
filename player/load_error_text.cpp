/*
 * Turns a loader's error record into one English sentence. loadErrorText picks the wording by
 * error code. The truncation, refused-value and out-of-memory messages add a location built from
 * whichever of pattern, instrument and sample are non-negative. A null item name is treated as
 * empty, and any unknown code gets a generic message.
 */
#include "player/load_error_text.h"

namespace xmplayer {

namespace {

// " of pattern 3", " of instrument 2, sample 0", or nothing.
std::string locationText(const xmplayer_load_error& error) {
    std::string text;
    if (error.pattern >= 0) text += " of pattern " + std::to_string(error.pattern);
    // Stored instruments count from 0 but print from 1, so instrument 2 prints as "of instrument
    // 3".
    if (error.instrument >= 0) text += " of instrument " + std::to_string(error.instrument + 1);
    if (error.sample >= 0) text += ", sample " + std::to_string(error.sample);
    return text;
}

std::string truncatedText(const xmplayer_load_error& error, const std::string& item) {
    std::string text = "truncated: the module ends";
    // A negative size or offset means it is unknown, so its clause is left out.
    if (error.stream_size >= 0) text += " (after " + std::to_string(error.stream_size) + " bytes)";
    text += " inside the " + item + locationText(error);
    if (error.offset >= 0) text += ", which starts at byte " + std::to_string(error.offset);
    return text;
}

}  // namespace

std::string loadErrorText(const xmplayer_load_error& error) {
    // A null item becomes empty, so the concatenations below never read a null pointer.
    const std::string item = error.item ? error.item : "";
    switch (error.code) {
        case XMPLAYER_LOAD_OK:
            return "loaded";
        case XMPLAYER_LOAD_OPEN:
            return "cannot open the " + (item.empty() ? std::string("module") : item);
        case XMPLAYER_LOAD_SIGNATURE:
            return "not an XM module: it does not start with \"Extended Module: \"";
        case XMPLAYER_LOAD_TRUNCATED:
            return truncatedText(error, item);
        case XMPLAYER_LOAD_TOO_MANY_SAMPLES:
            // Here value carries the instrument's sample count.
            return "instrument " + std::to_string(error.instrument + 1) + " has " + std::to_string(error.value) +
                   " samples; at most 16 are allowed";
        case XMPLAYER_LOAD_REFUSED_VALUE:
            return "value refused: " + item + locationText(error) + " is " + std::to_string(error.value);
        case XMPLAYER_LOAD_OUT_OF_MEMORY:
            return "out of memory: cannot allocate " + std::to_string(error.value) + " bytes for the " + item +
                   locationText(error);
        default:
            return "cannot load the module";
    }
}

}  // namespace xmplayer
