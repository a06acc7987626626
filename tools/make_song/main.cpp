// make_song: composes the player's default song and writes it as an XM module to the path given.
#include <cstdio>
#include <exception>
#include <fstream>

#include "tools/make_song/song.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_song OUTPUT.xm\n");
        return 2;
    }
    try {
        const std::vector<uint8_t> bytes = buildXm(song::composeSong());
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "make_song: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_song: %s\n", error.what());
        return 1;
    }
    return 0;
}
