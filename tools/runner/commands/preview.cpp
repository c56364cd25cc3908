/*
 * Renders a few chosen frames and lays each out as a sheet row, with the input and its crop box on
 * the left and the output on the right. Preview checks the request, opens the source and resolves
 * the keys; PreviewFrames then picks the frames and LayoutSheet fixes the positions for all rows.
 * The loop fills one row per frame read, and the sheet is cut to the rows filled before it is
 * encoded.
 */
#include "tools/runner/commands/preview.h"

#include <algorithm>
#include <cstdio>

#include "tools/runner/commands/contact_sheet.h"
#include "tools/runner/commands/progress.h"
#include "tools/runner/commands/render_core.h"
#include "tools/runner/errors.h"
#include "tools/runner/streams/files.h"

namespace {

// Panels are reduced to at most this width.
constexpr int kPanelWidth = 640;

// Pixels with up to two decimals, trailing zeros dropped: "16", "180.25".
std::string Pixels(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    // "%.2f" prints a decimal point, so the zero loop stops there at the latest: "100.00" becomes
    // "100." and then "100", keeping its own zeros.
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string InputLabel(int64_t frame, const double e[4], int32_t w, int32_t h) {
    // The box size is the frame less its two opposite edges: w = 1280 with 200 cut on either side
    // reads 880.
    return "FRAME " + std::to_string(frame) + "  BOX " + Pixels(e[kLeft]) + "," + Pixels(e[kTop]) +
           " " + Pixels(w - e[kLeft] - e[kRight]) + "X" + Pixels(h - e[kTop] - e[kBottom]);
}

std::string OutputLabel(int64_t frame) { return "OUTPUT FRAME " + std::to_string(frame); }

// Rounds up so that a panel never exceeds kPanelWidth: 1280 gives 2, 1281 gives 3. The floor of 1
// matters because the step is a divisor and Paste's loop increment.
int StepFor(int32_t width) { return std::max(1, (width + kPanelWidth - 1) / kPanelWidth); }

}  // namespace

std::vector<int64_t> PreviewFrames(const std::vector<KeyRequest>& keys, int64_t frameCount) {
    std::vector<int64_t> frames;
    if (keys.empty()) {
        frames.push_back(0);
        // For 100 frames the list is 0, 49, 99; for two it is 0, 1. A count of 0 or less leaves
        // frame 0 alone.
        if (frameCount > 2) frames.push_back((frameCount - 1) / 2);
        if (frameCount > 1) frames.push_back(frameCount - 1);
        return frames;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) {
            // Added in 64 bits so that two large frame numbers can't overflow. Keys at 0, 60 and
            // 99 give 0, 30, 60, 79, 99.
            const int64_t half = (static_cast<int64_t>(keys[i - 1].frame) + keys[i].frame) / 2;
            // Neighbouring keys have no frame between them: for 4 and 5 the half is 4, already
            // listed, and is dropped. The list therefore rises strictly. back() is valid here
            // since the first key was added at i = 0.
            if (half > frames.back()) frames.push_back(half);
        }
        if (frames.empty() || keys[i].frame > frames.back()) frames.push_back(keys[i].frame);
    }
    return frames;
}

SheetLayout LayoutSheet(int32_t w, int32_t h, int32_t outWidth, int32_t outHeight,
                        int64_t lastFrame) {
    SheetLayout l;
    l.inStep = StepFor(w);
    l.outStep = StepFor(outWidth);
    // Room for the longest labels: the widest box numbers and frame number.
    const std::string wd = std::to_string(w) + ".99", hd = std::to_string(h) + ".99";
    const std::string widest =
        "FRAME " + std::to_string(lastFrame) + "  BOX " + wd + "," + hd + " " + wd + "X" + hd;
    // On small inputs the label decides the width: for 320x180 and last frame 99 it has 41
    // characters, 328 pixels at scale 2, against a 320 pixel picture.
    const int leftColumn = std::max(w / l.inStep, TextWidth(widest, 2));
    const int rightColumn = std::max(outWidth / l.outStep, TextWidth(OutputLabel(lastFrame), 2));
    l.outX = 2 * l.margin + leftColumn;
    l.width = 3 * l.margin + leftColumn + rightColumn;
    // Both panels share a row, so the taller one sets its height. The margin at the end separates
    // it from the next row.
    l.rowHeight = l.label + std::max(h / l.inStep, outHeight / l.outStep) + l.margin;
    return l;
}

void Preview(const PreviewRequest& request) {
    // These two checks need no input, so a bad request fails before the source is opened.
    CheckKeyText(request.keys);
    CheckOutputSize(request.outWidth, request.outHeight);
    FrameSource source(request.input, request.ffmpeg);
    const Y4mFormat& format = source.Format();
    if (format.width > kHostMaxImage || format.height > kHostMaxImage)
        FailRuntime("the input is " + std::to_string(format.width) + "x" +
                    std::to_string(format.height) + ", larger than the host's 8192x8192");
    const std::vector<KeyRequest> keys = ResolveKeys(request.keys, format.width, format.height);
    // An estimated length is good enough: a frame beyond the end is left
    // out with a note.
    const std::vector<int64_t> frames = PreviewFrames(keys, source.FrameCount());

    FrameRenderer renderer(format, request.outWidth, request.outHeight, keys,
                           MaxFrameFor(keys, source.FrameCount()));
    const Y4mFormat& outFormat = renderer.OutputFormat();
    // PreviewFrames returns at least one frame in either case, so back() is valid. Being the
    // largest number, it also gives the longest frame label.
    const SheetLayout layout = LayoutSheet(format.width, format.height, request.outWidth,
                                           request.outHeight, frames.back());
    Image sheet(layout.width, layout.margin + layout.rowHeight * static_cast<int>(frames.size()),
                kSheetBackground);
    std::unique_ptr<uint8_t[]> in = FrameBuffer(format.FrameBytes());
    std::unique_ptr<uint8_t[]> out = FrameBuffer(outFormat.FrameBytes());
    Progress progress(request.quiet, static_cast<int64_t>(frames.size()));

    int rows = 0;
    for (const int64_t frame : frames) {
        source.Seek(frame);
        if (!source.ReadFrame(in.get())) {
            // Without a single row there is nothing to show, so this is an error. Later on it only
            // shortens the sheet, and frames[rows - 1] is the last frame drawn.
            if (rows == 0) FailRuntime("input " + source.Name() + " has no frame " +
                                       std::to_string(frame) + ": it is empty");
            progress.Note("the input ends before frame " + std::to_string(frame) +
                          ": the sheet shows frames up to " + std::to_string(frames[static_cast<size_t>(rows) - 1]));
            break;
        }
        renderer.Render(in.get(), static_cast<int32_t>(frame), out.get());
        const int top = layout.RowTop(rows);
        double e[4];
        CropOf(keys, frame, e);
        Text(sheet, layout.margin, top, InputLabel(frame, e, format.width, format.height), 2,
             kSheetLabel);
        Text(sheet, layout.outX, top, OutputLabel(frame), 2, kSheetLabel);
        Paste(sheet, in.get(), format.width, format.height, format.depth, layout.inStep,
              layout.margin, top + layout.label);
        // After Paste, which would otherwise cover the outline.
        DrawCropBox(sheet, e, format.width, format.height, layout.inStep, layout.margin,
                    top + layout.label);
        Paste(sheet, out.get(), outFormat.width, outFormat.height, outFormat.depth,
              layout.outStep, layout.outX, top + layout.label);
        ++rows;
        progress.FrameDone(rows);
    }
    // Rows are whole lines of the canvas: fewer rows, a shorter sheet.
    sheet.height = layout.margin + layout.rowHeight * rows;
    // Pixels are stored row by row, so cutting the end removes the bottom rows. The size has to
    // follow the height because SheetPng copies all of px but passes on width and height.
    sheet.px.resize(static_cast<size_t>(sheet.width) * sheet.height);
    progress.Finish(rows);

    const std::vector<uint8_t> png = SheetPng(sheet);
    OutputFile file(request.output);
    file.Write(png.data(), png.size());
    file.Commit();
    if (!request.quiet) {
        std::string shown;
        // Counts to rows, not to the length of frames, so frames past the end of the input are not
        // named.
        for (int i = 0; i < rows; ++i) {
            if (i > 0) shown += ", ";
            shown += std::to_string(frames[static_cast<size_t>(i)]);
        }
        std::fprintf(stderr, "dravik preview: wrote %s (%dx%d): frames %s\n", file.Name().c_str(),
                     sheet.width, sheet.height, shown.c_str());
    }
}
