// Names as xmtool shows them (and the Python package's info(), which compiles this file too).
#pragma once

#include <string>

// A stored name as text: up to the first zero byte, trailing blanks dropped, bytes above 127 taken as
// Latin-1 and written as UTF-8, control characters as '?'.
std::string nameText(const char* name);
