// The library's output is bit-exact only if every (float)(int * (double)float) expression really rounds
// to single precision. An auto-vectoriser that pairs two such expressions has been seen to drop that
// rounding (255 * (1/255) then comes out as 1.0000000591 instead of 1.0). This test is compiled with the
// library's own flags, so a change to those flags that lets it happen fails here.
#include <gtest/gtest.h>

namespace {

struct Gains {
    int left;
    int right;
};

// Two identical expressions side by side, out of line: the shape a vectoriser pairs.
__attribute__((noinline)) void pairGains(const Gains* gains, double* out) {
    const float inverse255 = 1.0f / 255.0f;
    const float left = (float)(gains->left * (double)inverse255);
    const float right = (float)(gains->right * (double)inverse255);
    out[0] = left;
    out[1] = right;
}

TEST(FloatRounding, PairedDoubleToFloatConversionsRoundToSinglePrecision) {
    volatile int full = 255;  // kept from constant folding, so the compiled function does the work
    const Gains gains{full, full};
    double out[2] = {0.0, 0.0};
    pairGains(&gains, out);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 1.0);
}

}  // namespace
