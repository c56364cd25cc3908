// dravik demo: a generated clip with fine detail, a slow sub-pixel pan and
// zoom of it through the filter, and a contact sheet of the result.
#pragma once

#include <string>

// Writes DIR/demo.y4m and DIR/demo.png, making DIR if needed, and names them
// on standard output unless quiet.  Throws RunError.
void RunDemo(const std::string& dir, bool quiet);
