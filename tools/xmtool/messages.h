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
// "has no order 5: its song is 3 orders long (0 to 2)": an order asked for that the song does not have.
std::string missingOrder(int order, int orders);
// Flushes standard output: EXIT_DONE, or EXIT_FAILED with "standard output: cannot write" on stderr.
int finishStandardOutput();
// Makes the folder (and its parents) when missing: EXIT_DONE, or EXIT_FAILED with "FOLDER: cannot create
// the folder: REASON" on stderr.
int makeFolder(const std::string& folder);
