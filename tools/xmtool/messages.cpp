/*
 * Helpers that print xmtool's failures and format its progress and duration text. reportFailure
 * writes one stderr line and returns EXIT_FAILED, so a caller can return its result directly.
 * finishStandardOutput and makeFolder turn a failed flush or folder creation into that same
 * message and status, and return EXIT_DONE otherwise.
 */
#include "tools/xmtool/messages.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "tools/xmtool/commands.h"

int reportFailure(const std::string& subject, const std::string& problem) {
    std::fprintf(stderr, "xmtool: %s: %s\n", subject.c_str(), problem.c_str());
    return EXIT_FAILED;
}

std::string outputName(const std::string& path) { return path == "-" ? "standard output" : path; }

std::string progressBar(double fraction, int width) {
    // The fraction is clamped and then truncated. For example, 0.5 of 20 gives 10 '#' and 10 '.',
    // and 0.99 gives 19 '#'.
    const int filled = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * width);
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
           "]";
}

std::string formatDuration(double seconds) {
    // Rounds to hundredths before splitting, so 63.476 becomes 6348, shown as "1:03.48". Minutes
    // do not roll into hours: 3700 gives "61:40.00". A negative time gives "0:00.00".
    const long long hundredths = std::llround(std::max(seconds, 0.0) * 100.0);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

bool isTerminal(FILE* stream) { return isatty(fileno(stream)) != 0; }

std::string missingSubsong(int subsong, int count) {
    return "has no sub-song " + std::to_string(subsong) + ": it has " + std::to_string(count) +
           (count == 1 ? ", sub-song 0" : ", 0 to " + std::to_string(count - 1));
}

std::string missingOrder(int order, int orders) {
    return "has no order " + std::to_string(order) + ": its song is " + std::to_string(orders) +
           (orders == 1 ? " order long" : " orders long (0 to " + std::to_string(orders - 1) + ")");
}

int finishStandardOutput() {
    // A failed write may only show up when the buffer is flushed, so both the flush and the
    // stream's error flag are checked.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return reportFailure("standard output", "cannot write");
    return EXIT_DONE;
}

int makeFolder(const std::string& folder) {
    std::error_code error, ignored;
    std::filesystem::create_directories(folder, error);
    // Success is judged by the folder existing afterwards, so a folder that already exists passes.
    // When create_directories set an error, its message is appended.
    if (!std::filesystem::is_directory(folder, ignored))
        return reportFailure(folder, "cannot create the folder" + (error ? ": " + error.message() : std::string()));
    return EXIT_DONE;
}
