/*
 * Asks ffprobe about a video and turns the answers into ffmpeg argument lists for decoding and
 * encoding. The paths from FindFfmpeg go into ProbeVideo, and its VideoProbe then decides the bit
 * depth and seek time in DecodeCommand and the copied streams and colour tags in EncodeCommand.
 * The only processes started here are short queries run through Capture; the two command builders
 * just return arguments for a caller to run. No state is kept between calls. Failures end in
 * FailUsage, FailRuntime or FailChild, which adds the child's own messages.
 */
#include "tools/runner/streams/ffmpeg.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "tools/runner/errors.h"

namespace {

#ifdef _WIN32
constexpr const char* kInstallHint =
    "install ffmpeg (a Windows build from ffmpeg.org/download.html) and put ffmpeg.exe and "
    "ffprobe.exe beside dravik.exe or their folder on PATH, or give --ffmpeg PATH\\TO\\ffmpeg.exe";
#else
constexpr const char* kInstallHint =
    "install ffmpeg (Debian and Ubuntu: sudo apt install ffmpeg; macOS: brew install ffmpeg), "
    "or give --ffmpeg /path/to/ffmpeg";
#endif

// Works byte by byte, so positions in the result match those in the original; FindFfmpeg relies on
// that. The cast matters because tolower is undefined for a negative char.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extension keeps its dot and is lower case: "Clip.Y4M" gives ".y4m". A dot before the last
// slash belongs to a folder, so "takes.v2/clip" gives "".
std::string Extension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot));
}

// Runs a program and answers what it wrote to standard output; throws
// RunError through FailChild when it fails.
std::string Capture(const std::vector<std::string>& argv, const std::string& name,
                    const std::string& doing) {
    ChildProcess child(argv, ChildPipe::kFromStdout, name);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, child.Stream())) > 0) out.append(buffer, n);
    // Finish comes after the read loop has reached the end of the output. It closes our end of the
    // pipe, so calling it earlier would cut off a child that is still writing. FailChild also
    // needs it done first, since ErrorTail is complete only then.
    const int code = child.Finish();
    if (code != 0) FailChild(child, code, doing);
    return out;
}

// ffprobe's "flat" output: key="value" lines.
std::map<std::string, std::string> ParseFlat(const std::string& text) {
    std::map<std::string, std::string> m;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first '=' splits the line, so a value may hold further ones. Lines without any are
        // skipped, and a repeated key keeps its last value.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            m[line.substr(0, eq)] = value;
        }
        at = end + 1;
    }
    return m;
}

// The whole string must be a number: "12.5" passes, while "12.5s", "" and ffprobe's "N/A" do not.
// *value may be written even when the answer is false, so it means something only after true.
bool ParseNumber(const std::string& s, double* value) {
    if (s.empty() || s == "N/A") return false;
    char* end = nullptr;
    *value = std::strtod(s.c_str(), &end);
    return end != nullptr && *end == '\0';
}

// Reads a rate such as "30000/1001" as about 29.97. The "0/0" that ffprobe gives for an unknown
// rate is refused before the division, as is any part that is not positive.
bool ParseRatio(const std::string& s, double* value) {
    const size_t slash = s.find('/');
    double num, den;
    if (slash == std::string::npos || !ParseNumber(s.substr(0, slash), &num) ||
        !ParseNumber(s.substr(slash + 1), &den) || den <= 0.0 || num <= 0.0)
        return false;
    *value = num / den;
    return true;
}

// The deepest component of the common pixel formats, without asking ffmpeg
// (which takes as long as a probe); 0 for the others.
int KnownDepth(const std::string& f) {
    static const char* const eight[] = {
        "yuv420p", "yuvj420p", "yuv422p", "yuvj422p", "yuv444p", "yuvj444p", "yuv440p",
        "yuvj440p", "yuv411p", "yuv410p", "nv12", "nv21", "nv16", "yuyv422", "uyvy422",
        "yuva420p", "yuva422p", "yuva444p", "gray", "rgb24", "bgr24", "rgba", "bgra", "argb",
        "abgr", "rgb0", "bgr0", "0rgb", "0bgr", "gbrp", "gbrap", "pal8"};
    // The answer 10 for this list means only "more than 8 bits", even for the 12 and 16 bit
    // formats. ProbeVideo compares the depth with 8 and nothing finer.
    static const char* const deep[] = {
        "yuv420p10le", "yuv422p10le", "yuv444p10le", "yuv420p12le", "yuv422p12le",
        "yuv444p12le", "yuv420p16le", "yuv444p16le", "p010le", "p016le", "gray10le",
        "gray16le", "gbrp10le", "gbrp12le", "rgb48le", "rgba64le"};
    for (const char* n : eight)
        if (f == n) return 8;
    for (const char* n : deep)
        if (f == n) return 10;
    return 0;
}

// The deepest component of a pixel format, from ffmpeg's own table (its
// BIT_DEPTHS column, "10-10-10"); 0 when the table does not say.
int ComponentDepth(const FfmpegTools& tools, const std::string& pixelFormat) {
    if (KnownDepth(pixelFormat) > 0) return KnownDepth(pixelFormat);
    const std::string table =
        Capture({tools.ffmpeg, "-hide_banner", "-loglevel", "error", "-pix_fmts"}, "ffmpeg",
                "listing its pixel formats");
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string::npos) end = table.size();
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = at; i <= end; ++i) {
            // A blank is made up at the end of the line so that the last field is pushed like the
            // others.
            const char c = i < end ? table[i] : ' ';
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!field.empty()) fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        // In a row such as "IO... yuv420p10le 3 15 10-10-10" the name is field 1 and the depths
        // are field 4. Headings and legend lines fail the name or the count test.
        if (fields.size() >= 5 && fields[1] == pixelFormat) {
            int deepest = 0;
            const std::string& depths = fields[4];
            size_t p = 0;
            while (p < depths.size()) {
                // atoi stops at the dash, so each pass reads one component: "5-6-5" gives 5, 6, 5
                // and the answer 6.
                deepest = std::max(deepest, std::atoi(depths.c_str() + p));
                const size_t dash = depths.find('-', p);
                if (dash == std::string::npos) break;
                p = dash + 1;
            }
            return deepest;
        }
        at = end + 1;
    }
    return 0;
}

// Fixed notation down to microseconds, never an exponent. snprintf takes its decimal mark from the
// process locale, which must keep the point that ffmpeg expects.
std::string FormatSeconds(double s) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

}  // namespace

// Judged by name alone; the content is not opened. "-" counts as Y4M, so a standard stream never
// needs ffmpeg.
bool IsY4mPath(const std::string& path) { return path == "-" || Extension(path) == ".y4m"; }

FfmpegTools FindFfmpeg(const FfmpegOptions& options, const std::string& forWhat) {
    FfmpegTools t;
    const std::string asked = options.ffmpeg.empty() ? "ffmpeg" : options.ffmpeg;
    t.ffmpeg = FindProgram(asked);
    if (t.ffmpeg.empty()) {
        if (options.ffmpeg.empty())
            FailRuntime(forWhat + " is not a Y4M stream, so it goes through ffmpeg, which is not "
                        "found: " + kInstallHint);
        FailRuntime("--ffmpeg " + Quoted(options.ffmpeg) + ": no such program");
    }
    // ffprobe comes with ffmpeg: beside it, under the same kind of name.
    const size_t slash = t.ffmpeg.find_last_of("/\\");
    // The test is on what the user typed, not on the path found: a bare name resolved through PATH
    // has a folder too, but its ffprobe is then looked up on PATH as well.
    if (options.ffmpeg.find_first_of("/\\") != std::string::npos && slash != std::string::npos) {
        std::string base = t.ffmpeg.substr(slash + 1);
        // Only the "ffmpeg" part of the name is swapped, so a suffix survives: "/opt/ffmpeg-6"
        // leads to "/opt/ffprobe-6". A name without that part falls back to plain "ffprobe" in the
        // same folder.
        const size_t at = Lower(base).find("ffmpeg");
        base = at == std::string::npos ? "ffprobe" : base.replace(at, 6, "ffprobe");
        t.ffprobe = FindProgram(t.ffmpeg.substr(0, slash + 1) + base);
    } else {
        t.ffprobe = FindProgram("ffprobe");
    }
    if (t.ffprobe.empty())
        FailRuntime("ffmpeg was found (" + t.ffmpeg + ") but not ffprobe, which comes with it "
                    "and tells the runner about " + forWhat + ": " + kInstallHint);
    return t;
}

VideoProbe ProbeVideo(const FfmpegTools& tools, const std::string& path, const std::string& name) {
    const std::string text = Capture(
        {tools.ffprobe, "-hide_banner", "-loglevel", "error", "-show_entries",
         "stream=codec_type,pix_fmt,nb_frames,avg_frame_rate,duration,start_time,"
         "color_space,color_primaries,color_transfer:format=duration,start_time", "-of",
         "flat", "-i", path},
        "ffprobe", "ffmpeg cannot read input " + name);
    const std::map<std::string, std::string> m = ParseFlat(text);
    VideoProbe p;
    std::string video;  // "streams.stream.N."
    // Streams are numbered from 0, and the first number without a codec_type ends the loop. The
    // first video stream wins, matching the "0:v:0" that DecodeCommand maps.
    for (int i = 0;; ++i) {
        const std::string prefix = "streams.stream." + std::to_string(i) + ".";
        const auto type = m.find(prefix + "codec_type");
        if (type == m.end()) break;
        if (type->second == "video" && video.empty()) video = prefix;
        if (type->second == "audio") p.hasAudio = true;
        if (type->second == "subtitle") p.hasSubtitles = true;
    }
    if (video.empty()) FailRuntime("input " + name + " has no video stream");
    auto get = [&](const std::string& key) {
        const auto f = m.find(key);
        return f == m.end() ? std::string() : f->second;
    };
    p.pixelFormat = get(video + "pix_fmt");
    if (p.pixelFormat.empty() || p.pixelFormat == "unknown")
        FailRuntime("ffmpeg cannot tell the pixel format of input " + name +
                    ": is its video codec supported by this ffmpeg?");
    // Depth is reduced to the two cases DecodeCommand handles. An unknown depth (0) is treated as
    // 8 bits.
    p.depth = ComponentDepth(tools, p.pixelFormat) > 8 ? 16 : 8;
    // Placeholder values become empty strings, which EncodeCommand takes as "give no option".
    auto tag = [&](const std::string& key) {
        const std::string v = get(video + key);
        return v == "unknown" || v == "N/A" || v == "reserved" ? std::string() : v;
    };
    p.colorSpace = tag("color_space");
    p.colorPrimaries = tag("color_primaries");
    p.colorTransfer = tag("color_transfer");
    // With the video at 0.021 and the file at 0 the shift is 0.021. At 0.5 it stays 0, and ffmpeg
    // fills the gap by repeating the first frame. Both times must be known.
    double videoStart, fileStart;
    if (ParseNumber(get(video + "start_time"), &videoStart) &&
        ParseNumber(get("format.start_time"), &fileStart) && videoStart > fileStart &&
        videoStart - fileStart < 0.1)
        p.startShift = videoStart - fileStart;
    double frames, duration, rate;
    // A stored frame count is preferred. Otherwise it is duration times average rate, rounded:
    // 2.52 s at 24 fps is 60.48, so 60. The stream's own duration is tried before the file's. When
    // neither way works, frames stays -1.
    if (ParseNumber(get(video + "nb_frames"), &frames) && frames > 0) {
        p.frames = static_cast<int64_t>(frames);
        p.framesExact = true;
    } else if (ParseRatio(get(video + "avg_frame_rate"), &rate) &&
               (ParseNumber(get(video + "duration"), &duration) ||
                ParseNumber(get("format.duration"), &duration)) &&
               duration > 0.0) {
        p.frames = static_cast<int64_t>(duration * rate + 0.5);
    }
    return p;
}

std::vector<std::string> DecodeCommand(const FfmpegTools& tools, const std::string& path,
                                       const VideoProbe& probe, int64_t frame,
                                       double framesPerSecond) {
    std::vector<std::string> a = {tools.ffmpeg, "-nostdin", "-hide_banner", "-nostats",
                                  "-loglevel", "error"};
    // For frame 48 at 24 fps without a shift the seek goes to 47.5 / 24 = 1.979167 s, between
    // frame 47 (1.958333) and frame 48 (2.0). framesPerSecond must be above zero here; for frame 0
    // it is not used.
    if (frame > 0) {
        // Half a frame early: the first frame at or after the time is the
        // one asked for, whatever the rounding of the timestamps.  (ffmpeg
        // counts the time from the file's start.)
        const double seconds =
            (static_cast<double>(frame) - 0.5) / framesPerSecond + probe.startShift;
        a.push_back("-ss");
        a.push_back(FormatSeconds(seconds));
    } else if (probe.startShift > 0.0) {
        // Moves the timestamps back so that the first frame falls on the file's start and no copy
        // of it is put before it. Like -ss, this acts on the input that follows, so it has to
        // stand before -i.
        a.push_back("-itsoffset");
        a.push_back(FormatSeconds(-probe.startShift));
    }
    a.push_back("-i");
    a.push_back(path);
    for (const char* s : {"-map", "0:v:0", "-pix_fmt"}) a.push_back(s);
    if (probe.depth > 8) {
        // ffmpeg writes Y4M deeper than 8 bits only as an unofficial extension, which "-strict -1"
        // permits.
        for (const char* s : {"yuv444p16le", "-strict", "-1"}) a.push_back(s);
    } else {
        a.push_back("yuv444p");
    }
    for (const char* s : {"-f", "yuv4mpegpipe", "pipe:1"}) a.push_back(s);
    return a;
}

std::vector<std::string> EncodeCommand(const FfmpegTools& tools, const std::string& outputPath,
                                       const std::string& targetName, const VideoProbe* audioFrom,
                                       const std::string& audioPath,
                                       const std::vector<std::string>& encode) {
    std::vector<std::string> a = {tools.ffmpeg, "-nostdin", "-hide_banner", "-nostats",
                                  "-loglevel", "error"};
    // The order of the inputs sets their numbers: the pipe is 0 and the file with the audio is 1,
    // as the -map options below assume. The format is stated before its -i because it describes
    // that input. The -nostdin above keeps ffmpeg from reading the frame pipe as keyboard
    // commands.
    for (const char* s : {"-f", "yuv4mpegpipe", "-i", "pipe:0"}) a.push_back(s);
    const bool copy = audioFrom != nullptr;
    if (copy) {
        a.push_back("-i");
        a.push_back(audioPath);
    }
    for (const char* s : {"-map", "0:v:0"}) a.push_back(s);
    if (copy) {
        // Each map is added only for a kind of stream the probe found, because ffmpeg fails on a
        // map that matches nothing.
        if (audioFrom->hasAudio)
            for (const char* s : {"-map", "1:a", "-c:a", "copy"}) a.push_back(s);
        if (audioFrom->hasSubtitles)
            for (const char* s : {"-map", "1:s", "-c:s", "copy"}) a.push_back(s);
    }
    // These come after both inputs, so they label the output rather than change how an input is
    // read.
    if (audioFrom != nullptr) {
        const std::pair<const char*, const std::string*> tags[] = {
            {"-colorspace", &audioFrom->colorSpace},
            {"-color_primaries", &audioFrom->colorPrimaries},
            {"-color_trc", &audioFrom->colorTransfer}};
        for (const auto& t : tags)
            if (!t.second->empty()) {
                a.push_back(t.first);
                a.push_back(*t.second);
            }
    }
    // Taken from targetName because outputPath may be a temporary file. Any user options replace
    // the defaults as a whole, including the pixel format.
    const std::string ext = Extension(targetName);
    if (!encode.empty()) {
        a.insert(a.end(), encode.begin(), encode.end());
    } else if (ext == ".mp4" || ext == ".mov" || ext == ".mkv") {
        for (const char* s : {"-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p"}) a.push_back(s);
    }
    // With -nostdin ffmpeg cannot ask about an existing file and would give up, so -y lets it
    // overwrite.
    a.push_back("-y");
    a.push_back(outputPath);
    return a;
}

std::vector<std::string> SplitOptions(const std::string& text, const std::string& what) {
    std::vector<std::string> out;
    std::string word;
    // Tells an empty word from no word: '' yields an empty argument, while a run of blanks yields
    // nothing.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Single quotes keep everything literally; double quotes let a backslash escape only a
        // double quote or another backslash. So "C:\clips" in double quotes keeps its backslash,
        // but unquoted it becomes C:clips. Quotes join to the text around them: a"b c"d is one
        // word.
        if (quote != 0) {
            if (c == quote) quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < text.size() &&
                     (text[i + 1] == '"' || text[i + 1] == '\\'))
                word += text[++i];
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            inWord = true;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) FailUsage(what + " " + Quoted(text) + ": a " + (quote == '"' ? "double" : "single") +
                              " quote is not closed");
    if (inWord) out.push_back(word);
    return out;
}

void FailChild(ChildProcess& child, int exitCode, const std::string& headline,
               const std::string& hint, const std::string& hiddenPath,
               const std::string& shownPath) {
    std::string message = headline + " (" + child.Name() + ", " + DescribeExit(exitCode) + ")";
    if (!hint.empty()) message += ": " + hint;
    // The search resumes behind the inserted name, so a shownPath that contains hiddenPath is not
    // replaced again without end. An empty hiddenPath is skipped because it would match at every
    // position.
    std::string tail = child.ErrorTail();
    if (!hiddenPath.empty())
        for (size_t at = tail.find(hiddenPath); at != std::string::npos;
             at = tail.find(hiddenPath, at + shownPath.size()))
            tail.replace(at, hiddenPath.size(), shownPath);
    if (tail.empty()) {
        message += "; it gave no message";
    } else {
        message += "; its last messages:";
        size_t at = 0;
        while (at <= tail.size()) {
            size_t end = tail.find('\n', at);
            if (end == std::string::npos) end = tail.size();
            message += "\n  " + tail.substr(at, end - at);
            at = end + 1;
        }
    }
    FailRuntime(message);
}
