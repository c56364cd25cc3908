// dravik: runs the video filter outside the host editor, on YUV4MPEG2
// streams (in ffmpeg pipelines) and on video files (through ffmpeg).  The program plays the host:
// it sets the filter up, enters the keys through the sliders and hands it
// every frame.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "dravik_version.h"
#include "tools/runner/commands/demo.h"
#include "tools/runner/commands/edit.h"
#include "tools/runner/commands/preview.h"
#include "tools/runner/commands/render.h"
#include "tools/runner/errors.h"
#include "tools/runner/host/filter_loader.h"
#include "tools/runner/streams/files.h"

namespace {

constexpr const char* kVersion = DRAVIK_VERSION;

constexpr const char* kFooter = R"(Example: a slow sub-pixel pan and zoom of an MP4 (ffmpeg decodes and encodes it;
the audio is copied):
  dravik render in.mp4 out.mp4 --size 1280x720 \
    --rect 0:0,0,1920,1080 --rect 250:320.5,180.25,1280,720

The same between two ffmpegs of your own, kept in 16 bits on the way:
  ffmpeg -i in.mp4 -pix_fmt yuv444p16le -strict -1 -f yuv4mpegpipe - \
    | dravik render - - --size 1280x720 \
        --rect 0:0,0,1920,1080 --rect 250:320.5,180.25,1280,720 \
    | ffmpeg -f yuv4mpegpipe -i - -pix_fmt yuv420p -c:v libx264 out.mp4

Y4M input: YUV4MPEG2 4:4:4, C444 (ffmpeg -pix_fmt yuv444p) or C444p16
(-pix_fmt yuv444p16le -strict -1); the output has the input's format.  Video
files are read at 8 bits, or 16 for deeper sources.
Exit codes: 0 success, 1 runtime error, 2 usage error.)";

int32_t ParseSizePart(const std::string& s) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return static_cast<int32_t>(std::stol(s));
}

void ParseSize(const std::string& text, int32_t* width, int32_t* height) {
    const size_t x = text.find_first_of("xX");
    *width = x == std::string::npos ? -1 : ParseSizePart(text.substr(0, x));
    *height = x == std::string::npos ? -1 : ParseSizePart(text.substr(x + 1));
    if (*width < 0 || *height < 0)
        FailUsage("bad --size '" + text + "': expected WIDTHxHEIGHT in pixels, for example 1280x720");
}

std::string VersionText() {
    std::string v = std::string("dravik ") + kVersion;
    try {
        const FilterTable* t = LoadFilterTable();
        if (t->information != nullptr) v += " (filter: " + std::string(t->information) + ")";
    } catch (const RunError&) {
        v += " (the filter plug-in cannot be loaded)";
    }
    return v;
}

// The key options of render and preview, kept in the order given.
struct KeyOptions {
    std::vector<std::string> keyTexts, rectTexts, keyFiles;
    CLI::Option* key = nullptr;
    CLI::Option* rect = nullptr;
    CLI::Option* file = nullptr;
};

void AddKeyOptions(CLI::App* command, KeyOptions* k) {
    k->key = command->add_option("--key", k->keyTexts,
                                 "A key: FRAME:TOP,BOTTOM,LEFT,RIGHT, crop edges in pixels with up "
                                 "to two decimals; frames from 0 in stream order. Between keys the "
                                 "edges move linearly; frames outside the keys are only scaled")
                 ->type_name("FRAME:T,B,L,R");
    k->rect = command->add_option("--rect", k->rectTexts,
                                  "A key given as the kept box: FRAME:X,Y,WIDTH,HEIGHT in pixels")
                  ->type_name("FRAME:X,Y,W,H");
    k->file = command->add_option("--keys", k->keyFiles,
                                  "A file of keys, one a line: 'key FRAME:T,B,L,R' or 'rect "
                                  "FRAME:X,Y,W,H'; '#' starts a comment")
                  ->type_name("FILE");
}

// The keys in the order they were given, whichever option gave them.
std::vector<KeyText> CollectKeys(CLI::App* command, const KeyOptions& k) {
    std::vector<KeyText> keys;
    size_t nextKey = 0, nextRect = 0, nextFile = 0;
    for (const CLI::Option* o : command->parse_order()) {
        if (o == k.key && nextKey < k.keyTexts.size()) {
            keys.push_back({k.keyTexts[nextKey++], false, "--key"});
        } else if (o == k.rect && nextRect < k.rectTexts.size()) {
            keys.push_back({k.rectTexts[nextRect++], true, "--rect"});
        } else if (o == k.file && nextFile < k.keyFiles.size()) {
            for (const KeyText& t : ReadKeyFile(k.keyFiles[nextFile++])) keys.push_back(t);
        }
    }
    return keys;
}

int Run(int argc, char** argv) {
    CLI::App app{"dravik: crops a moving sub-pixel rectangle out of every frame of a video "
                 "(a YUV4MPEG2 stream, or any video file through ffmpeg) and scales it to a fixed "
                 "size (Lanczos-3), by running the Dravik video filter as its host would."};
    app.name("dravik");
    app.footer(kFooter);
    app.require_subcommand(1);
    bool showVersion = false;
    app.add_flag("--version", showVersion, "Print the version and exit");

    RenderRequest request;
    std::string sizeText;
    CLI::App* render = app.add_subcommand(
        "render", "Run every frame of IN through the filter and write OUT ('-': stdin/stdout)");
    render->add_option("IN", request.input,
                       "Input: a YUV4MPEG2 stream (a .y4m file, or - for standard input) or a "
                       "video file, read through ffmpeg")
        ->required();
    render->add_option("OUT", request.output,
                       "Output: a YUV4MPEG2 stream (a .y4m file, or - for standard output) or a "
                       "video file, written through ffmpeg")
        ->required();
    render->add_option("--size", sizeText, "Output size, WIDTHxHEIGHT")->required();
    KeyOptions renderKeys;
    AddKeyOptions(render, &renderKeys);
    render->add_flag("-q,--quiet", request.quiet, "No progress and no notes; errors only");
    render->add_option("--ffmpeg", request.ffmpeg.ffmpeg,
                       "The ffmpeg program for video files (default: ffmpeg on PATH; ffprobe is "
                       "looked for beside it)")
        ->type_name("PATH");
    render->add_option("--encode", request.encode,
                       "ffmpeg's options for a video file output's video, in place of the "
                       "defaults (-c:v libx264 -crf 18 -pix_fmt yuv420p for .mp4, .mov and "
                       ".mkv; ffmpeg's own for other containers); audio and subtitles are copied "
                       "from a video file input")
        ->type_name("\"OPTIONS\"");
    render->add_flag("--stats", request.stats,
                     "Report the time spent inside the filter's ProcessFrame at the end");
    render->footer(std::string("2 to 10 keys in strictly increasing frame order (from --key, "
                               "--rect and --keys, in the order given), or none to only scale.\n\n") +
                   kFooter);

    PreviewRequest preview;
    std::string previewSize;
    CLI::App* previewCommand = app.add_subcommand(
        "preview", "Write a contact sheet for checking keys before a long render: at every key "
                   "and halfway between keys, the input frame with the crop box drawn and the "
                   "filter's output beside it");
    previewCommand->add_option("IN", preview.input,
                               "Input: a YUV4MPEG2 stream (a .y4m file, or - for standard input) "
                               "or a video file, read through ffmpeg")
        ->required();
    previewCommand->add_option("--size", previewSize, "Output size, WIDTHxHEIGHT")->required();
    KeyOptions previewKeys;
    AddKeyOptions(previewCommand, &previewKeys);
    previewCommand->add_option("-o,--output", preview.output, "The sheet, a PNG file")
        ->type_name("FILE")
        ->capture_default_str();
    previewCommand->add_option("--ffmpeg", preview.ffmpeg.ffmpeg,
                               "The ffmpeg program for video files (default: ffmpeg on PATH)")
        ->type_name("PATH");
    previewCommand->add_flag("-q,--quiet", preview.quiet, "Print nothing but errors");
    previewCommand->footer("Without keys the sheet shows the first, middle and last frames.");

    std::string demoDir = "out";
    bool demoQuiet = false;
    CLI::App* demo = app.add_subcommand(
        "demo", "Generate a test clip, render a slow sub-pixel pan and zoom of it, and write "
                "DIR/demo.y4m and DIR/demo.png (a contact sheet)");
    demo->add_option("DIR", demoDir, "Folder for the demo's files (made if missing)");
    demo->add_flag("-q,--quiet", demoQuiet, "Print nothing but errors");

    EditRequest editRequest;
    std::string editSize;
    CLI::App* edit = app.add_subcommand(
        "edit", "Choose the keys in the browser: serves a page on 127.0.0.1 showing IN's frames with "
                "the crop box and the filter's own output, and prints its address");
    edit->add_option("IN", editRequest.input,
                     "Input: a .y4m file, or a video file read through ffmpeg (each jump to a "
                     "frame restarts the decoder)")
        ->required();
    edit->add_option("--keys", editRequest.keysPath,
                     "Key file: loaded when it exists, and where the page saves by default")
        ->type_name("FILE");
    edit->add_option("--size", editSize, "Output size, WIDTHxHEIGHT (default: the input's)");
    edit->add_option("--port", editRequest.port, "Port on 127.0.0.1 (default 0: any free one)");
    edit->add_flag("--open", editRequest.open, "Open the page in the system's browser");
    edit->add_option("--ffmpeg", editRequest.ffmpeg.ffmpeg,
                     "The ffmpeg program for video files (default: ffmpeg on PATH)");
    edit->add_flag("-q,--quiet", editRequest.quiet, "Print the address and errors only");

    // --version works without a subcommand.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--version") {
            std::printf("%s\n", VersionText().c_str());
            return kExitOk;
        }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string message = e.what();
        std::fprintf(stderr, "dravik: %s (see dravik --help)\n", message.c_str());
        return kExitUsage;
    }

    if (render->parsed()) {
        ParseSize(sizeText, &request.outWidth, &request.outHeight);
        request.keys = CollectKeys(render, renderKeys);
        Render(request);
    } else if (previewCommand->parsed()) {
        ParseSize(previewSize, &preview.outWidth, &preview.outHeight);
        preview.keys = CollectKeys(previewCommand, previewKeys);
        Preview(preview);
    } else if (demo->parsed()) {
        RunDemo(demoDir, demoQuiet);
    } else if (edit->parsed()) {
        editRequest.sizeGiven = !editSize.empty();
        if (editRequest.sizeGiven) ParseSize(editSize, &editRequest.outWidth, &editRequest.outHeight);
        RunEdit(editRequest);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    UseBinaryStandardStreams();
    try {
        return Run(argc, argv);
    } catch (const RunError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "dravik: %s\n", e.what());
        return e.exitCode;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "dravik: out of memory\n");
        return kExitRuntime;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dravik: %s\n", e.what());
        return kExitRuntime;
    }
}
