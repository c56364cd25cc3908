#include "keys/key_editing.h"

// Key editing is not wired up yet: no slider move or message is handled.
int DRAVIK_CDECL OnTrackChanged(FilterTable*, int32_t) { return 0; }

int DRAVIK_CDECL OnWindowMessage(void*, uint32_t, uintptr_t, intptr_t, void*, FilterTable*) {
    return 0;
}
