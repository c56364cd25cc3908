#include "resize/process_frame.h"

// Frame processing is not wired up yet: the frame is left as it came in.
int DRAVIK_CDECL ProcessFrame(FilterTable*, FrameContext*) { return 1; }
