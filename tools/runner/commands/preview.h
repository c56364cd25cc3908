// dravik preview: a contact sheet for checking keys before a long render.
// At every key and halfway between keys, the input frame with the crop box
// drawn on it and the filter's output beside it, each row labelled with its
// frame number and the box in pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/runner/streams/frame_source.h"
#include "tools/runner/streams/keys.h"

struct PreviewRequest {
    std::string input;                  // path or "-"
    std::string output = "preview.png"; // the sheet, a PNG file
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    std::vector<KeyText> keys;
    bool quiet = false;
    FfmpegOptions ffmpeg;
};

// Writes the sheet.  Throws RunError.
void Preview(const PreviewRequest& request);

// The frames a sheet shows, in order: every key and the frame halfway
// between each two (rounded down); without keys the first, middle and last
// frames (the first alone when the length is not known, frameCount < 0).
std::vector<int64_t> PreviewFrames(const std::vector<KeyRequest>& keys, int64_t frameCount);

// Where a sheet puts things, for a w x h input and an outWidth x outHeight
// output: each row is a label line, then the input reduced by inStep at
// (margin, row top + label) and the output reduced by outStep at (outX, the
// same).
struct SheetLayout {
    int margin = 12;
    int label = 16;
    int inStep = 1, outStep = 1;
    int outX = 0;
    int rowHeight = 0;
    int width = 0;
    int RowTop(int row) const { return margin + row * rowHeight; }
};
SheetLayout LayoutSheet(int32_t w, int32_t h, int32_t outWidth, int32_t outHeight,
                        int64_t lastFrame);
