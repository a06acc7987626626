// The terminal that standard output shows: its size, and its look (attributes, cursor) put back however
// the program ends.
#pragma once

// The size of the terminal on standard output in characters; false when standard output is not a
// terminal or its size is unknown.
bool terminalSize(int& columns, int& rows);

// From now on a signal that ends the program (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) first resets the
// attributes and shows the cursor, then does what it did before. Once is enough; later calls do nothing.
void guardTerminalLook();
// Resets the attributes and shows the cursor (the way out without a signal).
void restoreTerminalLook();
