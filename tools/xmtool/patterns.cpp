// xmtool patterns: the cells of a module's patterns, as text in tracker notation (one column per channel,
// the row number first) or as JSON, one object per pattern and line, with the numbers as stored.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/xmtool/commands.h"
#include "tools/xmtool/messages.h"
#include "tools/xmtool/module_player.h"
#include "tools/xmtool/pattern_text.h"
#include "xmplayer/xmplayer.h"

namespace {

constexpr int32_t MAX_ORDERS = 256;

// One pattern to show, and the order that plays it when the command line named an order.
struct PatternChoice {
    int32_t pattern;
    int32_t order;  // -1: chosen by pattern number
};

std::string missingPattern(int pattern, int patterns) {
    return "has no pattern " + std::to_string(pattern) + ": it has " + std::to_string(patterns) +
           (patterns == 1 ? ", pattern 0" : ", 0 to " + std::to_string(patterns - 1));
}

// The patterns the options ask for: one by order or by number, or every pattern in pattern order. Empty
// with the problem in words when the module does not have it.
std::vector<PatternChoice> choosePatterns(const PatternsOptions& options, const xmplayer_module* module,
                                          const xmplayer_song_info& song, std::string& problem) {
    std::vector<PatternChoice> chosen;
    if (options.order >= 0) {
        uint8_t orders[MAX_ORDERS];
        if (options.order >= song.orders) {
            problem = missingOrder(options.order, song.orders);
        } else if (xmplayer_module_get_orders(module, orders, MAX_ORDERS) == song.orders) {
            chosen.push_back({orders[static_cast<size_t>(options.order)], options.order});
        } else {
            problem = "cannot read the order list";
        }
    } else if (options.pattern >= 0) {
        if (options.pattern >= song.patterns)
            problem = missingPattern(options.pattern, song.patterns);
        else
            chosen.push_back({options.pattern, -1});
    } else {
        for (int32_t pattern = 0; pattern < song.patterns; ++pattern) chosen.push_back({pattern, -1});
    }
    return chosen;
}

void printPatternText(const PatternChoice& choice, int32_t rows, int32_t channels, const std::vector<xmplayer_cell>& cells,
                      bool first) {
    if (!first) std::printf("\n");
    if (choice.order >= 0) std::printf("Order %d: ", static_cast<int>(choice.order));
    std::printf("Pattern %d (%d row%s)\n", static_cast<int>(choice.pattern), static_cast<int>(rows), rows == 1 ? "" : "s");
    for (int32_t row = 0; row < rows; ++row) {
        std::string line;
        for (int32_t channel = 0; channel < channels; ++channel)
            line += "  " + cellText(cells[static_cast<size_t>(row * channels + channel)]);
        std::printf("%3d%s\n", static_cast<int>(row), line.c_str());
    }
}

// {"pattern": N, "rows": R, "cells": [[[note, instrument, volume, effect, param], ...], ...]} on one line.
void printPatternJson(const PatternChoice& choice, int32_t rows, int32_t channels, const std::vector<xmplayer_cell>& cells) {
    std::string text = "{\"pattern\": " + std::to_string(choice.pattern) + ", \"rows\": " + std::to_string(rows) +
                       ", \"cells\": [";
    for (int32_t row = 0; row < rows; ++row) {
        text += row ? ", [" : "[";
        for (int32_t channel = 0; channel < channels; ++channel) {
            const xmplayer_cell& cell = cells[static_cast<size_t>(row * channels + channel)];
            char fields[64];
            std::snprintf(fields, sizeof fields, "%s[%u, %u, %u, %u, %u]", channel ? ", " : "", cell.note,
                          cell.instrument, cell.volume, cell.effect, cell.param);
            text += fields;
        }
        text += "]";
    }
    std::printf("%s]}\n", text.c_str());
}

}  // namespace

int runPatterns(const PatternsOptions& options) {
    ModuleHandle module;
    std::string problem;
    if (!loadModule(options.input, module, problem)) return reportFailure(options.input, problem);
    xmplayer_song_info song{};
    if (xmplayer_module_get_info(module.module, &song) != XMPLAYER_OK)
        return reportFailure(options.input, "cannot read the module through the library");
    const std::vector<PatternChoice> chosen = choosePatterns(options, module.module, song, problem);
    if (!problem.empty()) return reportFailure(options.input, problem);
    std::vector<xmplayer_cell> cells;
    for (size_t i = 0; i < chosen.size(); ++i) {
        int32_t rows = 0;
        if (!readPatternCells(module.module, chosen[i].pattern, song.channels, rows, cells))
            return reportFailure(options.input, "cannot read pattern " + std::to_string(chosen[i].pattern));
        if (options.json)
            printPatternJson(chosen[i], rows, song.channels, cells);
        else
            printPatternText(chosen[i], rows, song.channels, cells, i == 0);
    }
    return finishStandardOutput();
}
