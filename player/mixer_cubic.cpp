// Builds the cubic table. The Catmull-Rom curve through s-1, s0, s1, s2 at a fraction t is
//   s0 + t (s1 - s-1) / 2 + t^2 (2 s-1 - 5 s0 + 4 s1 - s2) / 2 + t^3 (3 (s0 - s1) + s2 - s-1) / 2,
// so the weights of the four frames are
//   w-1 = ((2 - t) t - 1) t / 2,   w0 = ((3 t - 5) t^2 + 2) / 2,
//   w1 = ((4 - 3 t) t + 1) t / 2,  w2 = (t - 1) t^2 / 2,
// each evaluated in double precision in this fixed order and rounded once to single precision.
#include "player/mixer_cubic.h"

namespace xmplayer {

namespace {

// The table in static storage, filled in place by the constructor.
struct BuiltCubicTable {
    CubicTable table;

    BuiltCubicTable() {
        for (int32_t phase = 0; phase < CUBIC_PHASES; ++phase) {
            const double t = (static_cast<double>(phase) + 0.5) / static_cast<double>(CUBIC_PHASES);
            const double square = t * t;
            float* row = table.coefficients[phase];
            row[0] = static_cast<float>(((2.0 - t) * t - 1.0) * t / 2.0);
            row[1] = static_cast<float>(((3.0 * t - 5.0) * square + 2.0) / 2.0);
            row[2] = static_cast<float>(((4.0 - 3.0 * t) * t + 1.0) * t / 2.0);
            row[3] = static_cast<float>((t - 1.0) * square / 2.0);
        }
    }
};

}  // namespace

const CubicTable& cubicTable() {
    static const BuiltCubicTable built;
    return built.table;
}

void prepareCubicTable() { (void)cubicTable(); }

}  // namespace xmplayer
