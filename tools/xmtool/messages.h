// What xmtool prints besides its results: failures on stderr, progress bars and durations.
#pragma once

#include <cstdio>
#include <string>

// Prints "xmtool: SUBJECT: PROBLEM" on stderr and returns EXIT_FAILED.
int reportFailure(const std::string& subject, const std::string& problem);
// How messages name an output path: "standard output" for "-".
std::string outputName(const std::string& path);
// "[#######.............]" for a fraction of 0..1, `width` characters between the brackets.
std::string progressBar(double fraction, int width);
// "1:03.48": minutes, seconds and hundredths, rounded to the nearest hundredth.
std::string formatDuration(double seconds);
// Whether the stream is a terminal (progress bars and redrawn status lines go only there).
bool isTerminal(FILE* stream);
// "has no sub-song 5: it has 2, 0 to 1": a sub-song asked for that the module does not have.
std::string missingSubsong(int subsong, int count);
