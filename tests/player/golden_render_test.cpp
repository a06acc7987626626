// Golden renders: the first 20 seconds of the embedded song and of every real module are rendered offline
// and their hashes compared with the ones stored in golden_hashes.txt. A changed hash is a change in what
// users hear; when one is intended, regenerate the file with XMPLAYER_UPDATE_GOLDEN=1 and say why in the
// commit message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/support/memory_stream.h"

using namespace xmplayer;

namespace {

namespace fs = std::filesystem;

constexpr int32_t GOLDEN_SECONDS = 20;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 64-bit FNV-1a over the little-endian bytes of the PCM.
uint64_t hashPcm(const std::vector<int16_t>& pcm) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int16_t value : pcm) {
        const uint16_t bits = static_cast<uint16_t>(value);
        for (uint8_t byte : {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8)}) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

fs::path sourceDir() { return fs::path(std::getenv("XMPLAYER_SOURCE_DIR")); }
fs::path goldenFile() { return sourceDir() / "tests/player/golden_hashes.txt"; }

std::map<std::string, std::string> readGolden() {
    std::map<std::string, std::string> golden;
    std::ifstream in(goldenFile());
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, hash;
        if (fields >> name >> hash) golden[name] = hash;
    }
    return golden;
}

// Every module that has a golden render: the embedded song and the corpus, by file name.
std::vector<fs::path> goldenModules() {
    std::vector<fs::path> modules{sourceDir() / "assets/song.xm"};
    const char* corpus = std::getenv("XMPLAYER_CORPUS_DIR");
    if (corpus != nullptr && fs::is_directory(corpus)) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(corpus))
            if (entry.path().extension() == ".xm") found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        modules.insert(modules.end(), found.begin(), found.end());
    }
    return modules;
}

std::string renderHash(const fs::path& path) {
    Song* song = loadSongFromBytes(readFile(path));
    if (song == nullptr) return "load-failed";
    const int32_t frames = GOLDEN_SECONDS * renderFrameRate();
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    const int32_t blocks = renderSong(song, pcm.data(), frames, nullptr, 0);
    freeSong(song);
    if (blocks < 0) return "render-failed";
    return hex(hashPcm(pcm));
}

TEST(GoldenRender, RendersMatchTheStoredHashes) {
    const std::vector<fs::path> modules = goldenModules();
    const char* corpus = std::getenv("XMPLAYER_CORPUS_DIR");
    if (modules.size() == 1) GTEST_SKIP() << "no corpus modules in " << (corpus ? corpus : "(unset)");

    std::map<std::string, std::string> rendered;
    for (const fs::path& module : modules) rendered[module.filename().string()] = renderHash(module);

    if (std::getenv("XMPLAYER_UPDATE_GOLDEN") != nullptr) {
        std::ofstream out(goldenFile());
        out << "# FNV-1a 64 of the first " << GOLDEN_SECONDS
            << " s of each module rendered offline (16-bit stereo, 44100 Hz)\n";
        for (const auto& [name, hash] : rendered) out << name << ' ' << hash << '\n';
        GTEST_SKIP() << "wrote " << goldenFile();
    }

    const std::map<std::string, std::string> golden = readGolden();
    for (const auto& [name, hash] : rendered) {
        const auto stored = golden.find(name);
        ASSERT_NE(stored, golden.end()) << name << " has no stored hash";
        EXPECT_EQ(hash, stored->second) << name;
    }
    EXPECT_EQ(golden.size(), rendered.size()) << "stored hashes for modules that were not rendered";
}

}  // namespace
