// Gives every test executable the project's folders in its environment, unless the caller set them
// already: XMPLAYER_SOURCE_DIR (the source tree), XMPLAYER_BINARY_DIR (the build folder) and
// XMPLAYER_CORPUS_DIR (the real modules unpacked by scripts/fetch-corpus).
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment() {
        setenv("XMPLAYER_SOURCE_DIR", XMPLAYER_SOURCE_DIR_DEFAULT, 0);
        setenv("XMPLAYER_BINARY_DIR", XMPLAYER_BINARY_DIR_DEFAULT, 0);
        setenv("XMPLAYER_CORPUS_DIR", XMPLAYER_CORPUS_DIR_DEFAULT, 0);
    }
};

const TestEnvironment testEnvironment;

}  // namespace
