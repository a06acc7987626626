// What an XM file's headers say, for `xmtool info`: the names and fields the loaded song does not keep
// (module, tracker and sample names, the version, the samples' stored bit width) read from the file's
// bytes, walked the way the library walks them. Presentation only: the library loads and judges the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SampleInfo {
    std::string name;
    uint32_t length = 0;      // frames (values of the stored width)
    uint32_t loopStart = 0;   // frames
    uint32_t loopLength = 0;  // frames
    const char* loopMode = "none";  // "none", "forward" or "pingpong", from the type byte
    int bits = 8;
    int volume = 0;
    int finetune = 0;
    int panning = 0;
    int relativeNote = 0;
};

struct InstrumentInfo {
    std::string name;
    std::vector<SampleInfo> samples;
};

struct ModuleInfo {
    std::string moduleName;
    std::string trackerName;
    uint16_t version = 0;  // major in the high byte, minor in the low one
    int songLength = 0;
    int restartPosition = 0;
    int channels = 0;
    int patterns = 0;
    int instrumentCount = 0;
    bool linearFrequencies = false;
    int defaultSpeed = 0;
    int defaultTempo = 0;
    std::vector<int> orders;  // the first songLength entries of the order table (at most 256)
    std::vector<InstrumentInfo> instruments;
};

// Reads the module header and every instrument and sample header. The header fields are read from any file
// of at least 80 bytes; instruments are listed as far as the file holds them. False when the file is
// shorter than the module header.
bool readModuleInfo(const std::vector<uint8_t>& bytes, ModuleInfo& info);

// A name field as text: up to the first zero byte, trailing blanks dropped, bytes above 127 taken as
// Latin-1 and written as UTF-8, control characters as '?'.
std::string nameText(const uint8_t* field, size_t width);
