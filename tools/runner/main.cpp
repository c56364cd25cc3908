// dravik: runs the video filter outside the host editor, on YUV4MPEG2
// streams (in ffmpeg pipelines) and on video files (through ffmpeg).  The program plays the host:
// it sets the filter up, enters the keys through the sliders and hands it
// every frame.
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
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

// Shown by both dravik --help and dravik render --help; render puts its rule on the number of keys
// in front.
constexpr const char* kFooter = R"(Example: a slow sub-pixel pan and zoom of a 10-second MP4 (frames 0 to 249
at 25 fps); ffmpeg decodes and encodes it, and the audio is copied:
  dravik render in.mp4 out.mp4 --size 1280x720 \
    --rect 0:0,0,1920,1080 --rect 249:320.5,180.25,1280,720
After the last key the whole frame is only scaled: on a longer clip, hold the
last box with one more key far on (--rect 999999:320.5,180.25,1280,720).

The same between two ffmpegs of your own, kept in 16 bits on the way:
  ffmpeg -nostats -loglevel error -i in.mp4 -pix_fmt yuv444p16le -strict -1 \
      -f yuv4mpegpipe - \
    | dravik render - - --size 1280x720 \
        --rect 0:0,0,1920,1080 --rect 249:320.5,180.25,1280,720 \
    | ffmpeg -nostats -loglevel error -f yuv4mpegpipe -i - \
      -pix_fmt yuv420p -c:v libx264 out.mp4

Y4M input: YUV4MPEG2 4:4:4, C444 (ffmpeg -pix_fmt yuv444p) or C444p16
(-pix_fmt yuv444p16le -strict -1); the output has the input's format.  Video
files are read at 8 bits, or 16 for deeper sources.
Exit codes: 0 success, 1 runtime error, 2 usage error.)";

// One part of a size, or -1 unless it is one to six digits. The length limit keeps the value at
// 999999 or less, so stol cannot overflow and the cast loses nothing. Signs and spaces are
// refused; 0 passes, since this looks at the form alone.
int32_t ParseSizePart(const std::string& s) {
    if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return static_cast<int32_t>(std::stol(s));
}

void ParseSize(const std::string& text, int32_t* width, int32_t* height) {
    // The split is at the first x, so a second one stays in the height and spoils it: 1280x720x2
    // gives 1280 and "720x2", which ParseSizePart answers with -1. With no x at all both parts are
    // -1.
    const size_t x = text.find_first_of("xX");
    *width = x == std::string::npos ? -1 : ParseSizePart(text.substr(0, x));
    *height = x == std::string::npos ? -1 : ParseSizePart(text.substr(x + 1));
    if (*width < 0 || *height < 0)
        FailUsage("bad --size " + Quoted(text) + ": expected WIDTHxHEIGHT in pixels, for example 1280x720");
}

std::string VersionText() {
    std::string v = std::string("dravik ") + kVersion;
    try {
        const FilterTable* t = LoadFilterTable();
        if (t->information != nullptr) v += " (filter: " + std::string(t->information) + ")";
    } catch (const RunError&) {
        // A filter that will not load becomes a note in the text, so --version still prints the
        // program's version and succeeds.
        v += " (the filter plug-in cannot be loaded)";
    }
    return v;
}

// The command line's own checks, made before the library parses it, so
// that every mistake gets a message in our words that names the word at
// fault and the fix.

// A word of the command line as a message shows it: as it is when plain,
// quoted (non-printables escaped) otherwise.
std::string Shown(const std::string& word) {
    // An empty word is not plain: it shows as '' instead of vanishing from the message. 1280x720
    // stays bare, while -c:v ffv1 gets quotes because of its space.
    bool plain = !word.empty();
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::string("_-+./:,=@%").find(c) == std::string::npos)
            plain = false;
    return plain ? word : Quoted(word);
}

// The empty function asks the library for the commands that were declared. The overload without an
// argument lists those already parsed, and this runs before the parse.
std::string CommandNames(CLI::App& app) {
    std::string names;
    for (const CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>()))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

// Exact names alone match; null means the word is no command.
CLI::App* FindCommand(CLI::App& app, const std::string& word) {
    for (CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>()))
        if (sub->get_name() == word) return sub;
    return nullptr;
}

// Prefers the long name, so an option given as -q is reported as --quiet. The option must have at
// least one dashed name, which holds for what FindOption finds: a positional such as IN has none.
std::string OptionName(const CLI::Option* o) {
    return o->get_lnames().empty() ? "-" + o->get_snames().front() : "--" + o->get_lnames().front();
}

// The word must carry its dashes and match a whole name. A short option with its value attached,
// such as -osheet.png, is therefore not found here and is left to the library, and positionals
// cannot match.
const CLI::Option* FindOption(CLI::App* command, const std::string& word) {
    for (const CLI::Option* o : command->get_options()) {
        for (const std::string& n : o->get_lnames())
            if (word == "--" + n) return o;
        for (const std::string& n : o->get_snames())
            if (word == "-" + n) return o;
    }
    return nullptr;
}

bool IsHelpOrVersion(const std::string& word) {
    return word == "-h" || word == "--help" || word == "--version";
}

// Answers -1 when the library is to parse the command line next, or the
// exit code when the command line was answered here (dravik help).  Throws
// RunError (usage) for a command line that cannot work.
int CheckCommandLine(CLI::App& app, int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string names = CommandNames(app);
    if (args.empty())
        FailUsage("no command given: the commands are " + names +
                  " (dravik --help tells what they do, dravik COMMAND --help their options)");
    // dravik help [COMMAND], as dravik [COMMAND] --help.
    if (args[0] == "help") {
        // Null stands both for no command named and for an unknown one; the size test on the next
        // line tells them apart. Two or more words after help also give null and end in the usage
        // error.
        CLI::App* command = args.size() == 2 ? FindCommand(app, args[1]) : nullptr;
        if (args.size() == 1 || command != nullptr) {
            // The argument to help puts the program's name before the command's in the usage line.
            // The text goes through "%s" so that a percent sign in it is not read as a format.
            std::printf("%s", args.size() == 1 ? app.help().c_str() : command->help("dravik").c_str());
            return kExitOk;
        }
        FailUsage("dravik help takes one command, one of " + names + ": dravik help render");
    }
    if (IsHelpOrVersion(args[0])) return -1;
    // A lone "-" is no option; it falls through to the unknown command message.
    if (args[0].size() > 1 && args[0][0] == '-') {
        // Options before the command: the same words in their place.
        for (size_t at = 1; at < args.size(); ++at) {
            // The first word that names a command is taken as the command. For "--size 640x360
            // render a.y4m b.y4m" that is at = 2, and the two loops below put the words after it
            // first and those before it last: "dravik render a.y4m b.y4m --size 640x360".
            if (FindCommand(app, args[at]) == nullptr) continue;
            std::string fixed = "dravik " + args[at];
            for (size_t i = at + 1; i < args.size(); ++i) fixed += " " + Shown(args[i]);
            for (size_t i = 0; i < at; ++i) fixed += " " + Shown(args[i]);
            FailUsage("options go after the command: " + fixed);
        }
        FailUsage("unknown option " + Quoted(args[0]) + ": a command comes first, one of " + names +
                  " (see dravik --help)");
    }
    CLI::App* command = FindCommand(app, args[0]);
    if (command == nullptr)
        FailUsage("unknown command " + Quoted(args[0]) + ": the commands are " + names +
                  " (see dravik --help)");

    // Within the command: an option without its value, and an option that
    // takes one value given more than once.
    std::vector<std::pair<const CLI::Option*, std::vector<std::string>>> given;
    // Collects each option's values under its Option pointer, so -o and --output count as one
    // option. Words this loop cannot judge are passed over without an error: the library parses
    // them next, and FailLeftOver reports what it could not place.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        // What follows a bare -- is positional, even with a leading dash.
        if (word == "--") break;
        // A single "-" is standard input or output, not an option.
        if (word.size() < 2 || word[0] != '-' || IsHelpOrVersion(word)) continue;
        // Only words with two dashes are split at '=': --size=640x360 is looked up as --size with
        // the value 640x360. For others equals stays npos, and substr then keeps the whole word.
        const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
        const CLI::Option* o = FindOption(command, word.substr(0, equals));
        if (o == nullptr || o->get_items_expected_max() == 0) continue;  // unknown, or a flag
        std::string value;
        if (equals != std::string::npos) {
            // A value after '=' is taken as it stands, so --encode=-q passes here, while --encode
            // -q is refused below because -q is an option of render.
            value = word.substr(equals + 1);
        } else {
            // The next word is the value unless it is one of the command's
            // options (a value may start with '-': --encode "-c:v ffv1").
            const bool optionNext =
                i + 1 < args.size() &&
                (IsHelpOrVersion(args[i + 1]) ||
                 FindOption(command, args[i + 1].substr(0, args[i + 1].find('='))) != nullptr);
            // In "--size --key 0:0,0,0,0" the word after --size is an option of the command, so
            // the message is that --size needs a value, rather than a complaint about a size
            // called --key.
            if (i + 1 == args.size() || optionNext)
                FailUsage(OptionName(o) + " needs a value: " + OptionName(o) + " " +
                          o->get_type_name() + " (see dravik " + command->get_name() + " --help)");
            // Steps over the value, so that the loop does not look at it as an option in its turn.
            value = args[++i];
        }
        size_t k = 0;
        while (k < given.size() && given[k].first != o) ++k;
        // A plain search keeps the options in the order they first appeared, so the error below
        // names the earliest one that is repeated.
        if (k == given.size()) given.push_back({o, {}});
        given[k].second.push_back(value);
    }
    // --key, --rect and --keys fill lists and accept many values, so they pass. The message quotes
    // the first two values; the count covers any more.
    for (const auto& [o, values] : given)
        if (o->get_items_expected_max() == 1 && values.size() > 1)
            FailUsage(OptionName(o) + " is given " + std::to_string(values.size()) + " times (" +
                      Quoted(values[0]) + ", then " + Quoted(values[1]) + "): give it once");
    return -1;
}

// A word the library left over: an unknown option or one argument too many.
[[noreturn]] void FailLeftOver(CLI::App& app, const std::string& word) {
    // Stays null when the parse stopped before reaching a command; the message then speaks of
    // dravik itself.
    CLI::App* command = nullptr;
    for (CLI::App* sub : app.get_subcommands(std::function<bool(CLI::App*)>()))
        if (sub->parsed()) command = sub;
    const std::string where = command != nullptr ? "dravik " + command->get_name() : "dravik";
    if (word.size() > 1 && word[0] == '-')
        FailUsage("unknown option " + Quoted(word) + " for " + where + " (see " + where + " --help)");
    // Lists the positionals in the order declared. A third file name for render gives "dravik
    // render takes IN OUT, then options".
    std::string takes;
    if (command != nullptr)
        for (const CLI::Option* o : command->get_options())
            if (o->get_positional()) takes += " " + o->get_name();
    FailUsage("unexpected argument " + Quoted(word) + ": " + where +
              (takes.empty() ? " takes none" : " takes" + takes) + ", then options (see " + where +
              " --help)");
}

// The key options of render and preview, kept in the order given.
struct KeyOptions {
    std::vector<std::string> keyTexts, rectTexts, keyFiles;
    CLI::Option* key = nullptr;
    CLI::Option* rect = nullptr;
    CLI::Option* file = nullptr;
};

// The options write into the vectors of *k during the parse, so *k must stay in place until then.
// The pointers kept in it are how CollectKeys recognises each option in the parse order.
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
    // The library stores each option's texts in a vector of its own, which loses the order between
    // options. The parse order restores it: each entry takes the next unused text of its option.
    // For "--rect A --key B --rect C" rectTexts holds A and C, yet the result is A, B, C. The
    // order counts, because the keys must have increasing frames.
    size_t nextKey = 0, nextRect = 0, nextFile = 0;
    for (const CLI::Option* o : command->parse_order()) {
        if (o == k.key && nextKey < k.keyTexts.size()) {
            keys.push_back({k.keyTexts[nextKey++], false, "--key"});
        } else if (o == k.rect && nextRect < k.rectTexts.size()) {
            keys.push_back({k.rectTexts[nextRect++], true, "--rect"});
        } else if (o == k.file && nextFile < k.keyFiles.size()) {
            // A file's keys go in where its --keys stood, between the keys given before and after
            // it.
            for (const KeyText& t : ReadKeyFile(k.keyFiles[nextFile++])) keys.push_back(t);
        }
    }
    return keys;
}

// Declares the commands, answers --version, runs CheckCommandLine and then the library's parse,
// and starts the chosen command last. Key files are read after the parse, so a mistake in the
// command line is reported before one in a file. RunErrors pass through to main.
int Run(int argc, char** argv) {
    CLI::App app{"dravik: crops a moving sub-pixel rectangle out of every frame of a video "
                 "(a YUV4MPEG2 stream, or any video file through ffmpeg) and scales it to a fixed "
                 "size (Lanczos-3), by running the Dravik video filter as its host would."};
    app.name("dravik");
    app.footer(kFooter);
    // Set before the commands are added, which inherit them: a word that
    // starts with '/' is a path, never an option (the library's default on
    // Windows), and words left over are reported by us, below.
    app.allow_windows_style_options(false);
    // Words the library cannot place are gathered for app.remaining instead of raising its own
    // error.
    app.allow_extras();
    // Exactly one command, which the choice at the end of this function relies on.
    app.require_subcommand(1);
    bool showVersion = false;
    // Declaring it puts it in the help text; the answer comes from the scan of argv below, before
    // the parse.
    app.add_flag("--version", showVersion, "Print the version and exit");

    // The options bind to these variables by reference and the parse fills them, so they have to
    // live until it is over. The same goes for the other commands' requests.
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
    // Taken as text and split by ParseSize after the parse, so a bad size gets that function's
    // message.
    render->add_option("--size", sizeText, "Output size, WIDTHxHEIGHT")->required()->type_name("WxH");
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
    previewCommand->add_option("--size", previewSize, "Output size, WIDTHxHEIGHT")->required()->type_name("WxH");
    KeyOptions previewKeys;
    AddKeyOptions(previewCommand, &previewKeys);
    // capture_default_str shows the request's preset file name in the help.
    previewCommand->add_option("-o,--output", preview.output, "The sheet, a PNG file")
        ->type_name("FILE")
        ->capture_default_str();
    previewCommand->add_option("--ffmpeg", preview.ffmpeg.ffmpeg,
                               "The ffmpeg program for video files (default: ffmpeg on PATH)")
        ->type_name("PATH");
    previewCommand->add_flag("-q,--quiet", preview.quiet, "Print nothing but errors");
    previewCommand->footer("Without keys the sheet shows the first, middle and last frames.");

    // Stands when DIR is left out, since the parse then does not touch it.
    std::string demoDir = "out";
    bool demoQuiet = false;
    CLI::App* demo = app.add_subcommand(
        "demo", "Generate a 100-frame 1280x720 test clip, render a slow sub-pixel pan and zoom "
                "of it to 640x360, and write DIR/demo.y4m and DIR/demo.png (a contact sheet)");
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
    // Not required, unlike the size of render and preview: an empty text after the parse means the
    // input's size.
    edit->add_option("--size", editSize, "Output size, WIDTHxHEIGHT (default: the input's)")->type_name("WxH");
    edit->add_option("--port", editRequest.port, "Port on 127.0.0.1 (default 0: any free one)");
    edit->add_flag("--open", editRequest.open, "Open the page in the system's browser");
    edit->add_option("--ffmpeg", editRequest.ffmpeg.ffmpeg,
                     "The ffmpeg program for video files (default: ffmpeg on PATH)");
    edit->add_flag("-q,--quiet", editRequest.quiet, "Print the address and errors only");

    // --version works without a subcommand.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--version") {
            // Looked for among all the words, so it wins wherever it stands, even after a command
            // or in a line that would otherwise be refused.
            std::printf("%s\n", VersionText().c_str());
            return kExitOk;
        }

    const int answered = CheckCommandLine(app, argc, argv);
    if (answered >= 0) return answered;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Prints the help and gives the success code. Both help exceptions derive from ParseError,
        // so they must be caught before it or asking for help would end as a usage error.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A word left over explains more than what it made go missing.
        const std::vector<std::string> left = app.remaining(true);
        // In "render in.mp4 --sizes 640x360" the library takes 640x360 as OUT and then misses
        // --size. The word left over is --sizes, and naming it points at the real slip.
        if (!left.empty()) FailLeftOver(app, left.front());
        std::string message = e.what();
        std::fprintf(stderr, "dravik: %s (see dravik --help)\n", message.c_str());
        // The library has exit codes of its own; a parse error ends with the runner's code for
        // usage instead.
        return kExitUsage;
    }
    const std::vector<std::string> left = app.remaining(true);
    // Needed after a successful parse too, because allow_extras lets it succeed with words left
    // over.
    if (!left.empty()) FailLeftOver(app, left.front());

    if (render->parsed()) {
        // The size comes before the keys, so a bad one is reported without opening a key file.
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
        // Skipped without --size, since ParseSize refuses an empty text; the request then keeps
        // its initial width and height.
        if (editRequest.sizeGiven) ParseSize(editSize, &editRequest.outWidth, &editRequest.outHeight);
        RunEdit(editRequest);
    }
    // A command that fails throws, so getting here means success.
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything is read or printed: a YUV4MPEG2 stream may pass through stdin or
    // stdout, and Windows' text mode would alter its newline bytes.
    UseBinaryStandardStreams();
    try {
        return Run(argc, argv);
    } catch (const RunError& e) {
        // Pushes out what was already printed, so that it comes before the error line where both
        // streams go to one terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "dravik: %s\n", e.what());
        // 2 from FailUsage, 1 from FailRuntime. This handler has to precede the one for
        // std::exception, a base of RunError, which would turn usage errors into 1.
        return e.exitCode;
    } catch (const std::bad_alloc&) {
        // A fixed text, so reporting the shortage builds no string.
        std::fprintf(stderr, "dravik: out of memory\n");
        return kExitRuntime;
    } catch (const std::exception& e) {
        // Whatever else the library or the runtime throws still ends in one line and exit code 1,
        // not in an abort.
        std::fprintf(stderr, "dravik: %s\n", e.what());
        return kExitRuntime;
    }
}
