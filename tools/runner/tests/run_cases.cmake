# Runs the dravik program on generated inputs and checks what it does.
#
#   cmake -DGROUP=hashes|errors|ffmpeg|standin -DRUNNER=<dravik> -DCLIP=<y4m_testclip>
#         [-DEMULATOR=<wine runner>] [-DFFMPEG=<ffmpeg>] [-DSTANDIN=<folder>] -DWORK=<folder>
#         -P run_cases.cmake
#
# hashes: run-and-hash pairs.  Each render's output hash is pinned; the same
#   table is checked by the native build and by the Windows build under Wine,
#   so the two give the same bytes.  The input clips' hashes are pinned too.
# errors: one bad input or command line per case: its exit code, its one line
#   on stderr, and no output file left behind.
# ffmpeg: dravik between two ffmpeg processes, reading and writing pipes, and
#   video files in and out through ffmpeg run by dravik.
# standin: video files through the stand-in ffmpeg (-DSTANDIN=<its folder>),
#   whose "video files" are Y4M streams after a line STANDIN: the runner's
#   child processes in every build, the Windows one included.
#
# The Windows program is the one under test when EMULATOR is set.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(clip name width height frames depth)
    execute_process(COMMAND ${EMULATOR} "${CLIP}" ${name} ${width} ${height} ${frames} ${depth}
                    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "y4m_testclip ${name} failed: ${rc}")
    endif()
endfunction()

# Runs dravik with the arguments; sets rc, out and err in the caller.
function(dravik)
    execute_process(COMMAND ${EMULATOR} "${RUNNER}" ${ARGN}
                    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE r OUTPUT_VARIABLE o ERROR_VARIABLE e)
    set(rc "${r}" PARENT_SCOPE)
    set(out "${o}" PARENT_SCOPE)
    set(err "${e}" PARENT_SCOPE)
endfunction()

function(expect_same what got expected)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${got}" "${WORK}/${expected}"
                    RESULT_VARIABLE differ)
    if(differ)
        message(SEND_ERROR "${what}: ${got} differs from ${expected}")
    endif()
endfunction()

# Checks that a failed run gave exit code `code` and a message matching
# `pattern`, and left no file matching the glob `left` behind.
function(expect_failure what code pattern left)
    if(NOT rc EQUAL code)
        message(SEND_ERROR "${what}: exit code ${rc}, expected ${code}: ${err}")
    elseif(NOT err MATCHES "${pattern}")
        message(SEND_ERROR "${what}: message '${err}' does not match '${pattern}'")
    endif()
    file(GLOB leftovers RELATIVE "${WORK}" "${WORK}/${left}")
    if(leftovers)
        message(SEND_ERROR "${what}: left ${leftovers} behind")
    endif()
endfunction()

function(expect_hash what file expected)
    file(SHA256 "${WORK}/${file}" got)
    string(SUBSTRING "${got}" 0 16 got)
    if(NOT got STREQUAL expected)
        message(SEND_ERROR "${what}: sha256 ${got}..., pinned ${expected}...")
    endif()
endfunction()

# --- the clips -------------------------------------------------------------
clip(c8.y4m 64 48 12 8)
clip(c16.y4m 64 48 8 16)
expect_hash("clip c8" c8.y4m 6ff7f28f211c8762)
expect_hash("clip c16" c16.y4m 4021ccafff71f812)

if(GROUP STREQUAL "hashes")
    # name | clip | arguments | pinned hash (first 16 hex digits of sha256)
    set(pan8 "--key 0:0,0,0,0 --key 5:3.25,4.5,6.75,2.01 --key 11:10,8.5,12.33,0.99")
    file(WRITE "${WORK}/pan8.keys"
         "# the pan of pan8, in a file\nkey 0:0,0,0,0\n\n--key 5:3.25,4.5,6.75,2.01  # mid\nrect 11:12.33,10,50.68,29.5\n")
    # The same saved by a Windows editor: a UTF-8 byte-order mark, CR LF.
    string(ASCII 239 187 191 bom)
    file(WRITE "${WORK}/pan8-bom.keys" "${bom}key 0:0,0,0,0\r\nkey 5:3.25,4.5,6.75,2.01\r\nrect 11:12.33,10,50.68,29.5\r\n")
    set(cases
        "pan8|c8.y4m|${pan8} --size 40x30|1b503a3f20e25fef"
        "pan8 from a key file, the last key as a rect|c8.y4m|--keys pan8.keys --size 40x30|1b503a3f20e25fef"
        "pan8 from a key file with a byte-order mark|c8.y4m|--keys pan8-bom.keys --size 40x30|1b503a3f20e25fef"
        "pan8 between absolute paths, which start with a slash|${WORK}/c8.y4m|${pan8} --size 40x30|1b503a3f20e25fef|${WORK}/out.y4m"
        "rect16 upscaled, frames before and after the keys|c16.y4m|--rect 1:0,0,64,48 --rect 6:10.5,7.25,32,24 --size 96x72|4cea2e5284e9c367"
        "scale only 8-bit|c8.y4m|--size 33x17|0f7cd29c451b35fc"
        "no crop and no scaling 16-bit|c16.y4m|--size 64x48|d03337ecbd228303"
        "ten keys|c8.y4m|--key 0:0,0,0,0 --key 1:1,1,1,1 --key 2:2.5,0,0,2.5 --key 3:0,3,3,0 --key 4:4,4,0.01,0.99 --key 5:1,2,3,4 --key 6:10,10,10,10 --key 7:0.5,0.5,0.5,0.5 --key 8:20,20,25,30 --key 11:0,0,0,0 --size 48x36|6e64b102ec2dec1c"
    )
    foreach(c IN LISTS cases)
        string(REPLACE "|" ";" fields "${c}")
        list(GET fields 0 name)
        list(GET fields 1 input)
        list(GET fields 2 args)
        list(GET fields 3 pinned)
        set(output out.y4m)
        list(LENGTH fields n)
        if(n GREATER 4)
            list(GET fields 4 output)
        endif()
        separate_arguments(args UNIX_COMMAND "${args}")
        dravik(render ${input} ${output} -q ${args})
        if(NOT rc EQUAL 0)
            message(SEND_ERROR "${name}: exit code ${rc}: ${err}")
            continue()
        endif()
        expect_hash("${name}" out.y4m ${pinned})
        file(REMOVE "${WORK}/out.y4m")
    endforeach()

    # The same render through standard input and output.
    separate_arguments(args UNIX_COMMAND "${pan8} --size 40x30")
    execute_process(COMMAND ${EMULATOR} "${RUNNER}" render - - -q ${args}
                    WORKING_DIRECTORY "${WORK}" INPUT_FILE "${WORK}/c8.y4m"
                    OUTPUT_FILE "${WORK}/piped.y4m" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(SEND_ERROR "pan8 through pipes: exit code ${rc}")
    endif()
    expect_hash("pan8 through pipes" piped.y4m 1b503a3f20e25fef)

    # Standard output sent to the null device (NUL on Windows) is no
    # terminal: it is written.
    execute_process(COMMAND ${EMULATOR} "${RUNNER}" render c8.y4m - -q --size 8x8
                    WORKING_DIRECTORY "${WORK}" OUTPUT_FILE /dev/null RESULT_VARIABLE rc
                    ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(SEND_ERROR "output to the null device: exit code ${rc}: ${err}")
    endif()

    # An existing output keeps its permission bits, and a symbolic link is
    # written through: the file it points to is replaced, the link stays.
    if(NOT EMULATOR)
        file(WRITE "${WORK}/private.y4m" "earlier output\n")
        file(CHMOD "${WORK}/private.y4m" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
        file(CREATE_LINK private.y4m "${WORK}/link.y4m" SYMBOLIC)
        dravik(render c8.y4m link.y4m -q --size 33x17)
        execute_process(COMMAND stat -c %a private.y4m WORKING_DIRECTORY "${WORK}"
                        OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
        file(GLOB left RELATIVE "${WORK}" "${WORK}/*.tmp")
        if(NOT rc EQUAL 0 OR NOT IS_SYMLINK "${WORK}/link.y4m" OR NOT mode STREQUAL "640" OR left)
            message(SEND_ERROR "output through a link: exit code ${rc}, mode ${mode}, left ${left}: ${err}")
        endif()
        expect_hash("output through a link" private.y4m 0f7cd29c451b35fc)
    endif()

elseif(GROUP STREQUAL "errors")
    string(REPEAT "a" 48 frame)  # one 4x4 8-bit frame
    file(WRITE "${WORK}/text.y4m" "hello, world\n")
    file(WRITE "${WORK}/empty.y4m" "")
    file(WRITE "${WORK}/c420.y4m" "YUV4MPEG2 W4 H4 F25:1 C420jpeg\nFRAME\n${frame}")
    file(WRITE "${WORK}/noc.y4m" "YUV4MPEG2 W4 H4 F25:1\nFRAME\n${frame}")
    file(WRITE "${WORK}/now.y4m" "YUV4MPEG2 H4 C444\nFRAME\n${frame}")
    file(WRITE "${WORK}/badrate.y4m" "YUV4MPEG2 W4 H4 F25 C444\nFRAME\n${frame}")
    file(WRITE "${WORK}/open.y4m" "YUV4MPEG2 W4 H4 C444")
    file(WRITE "${WORK}/truncated.y4m" "YUV4MPEG2 W4 H4 C444\nFRAME\n${frame}FRAME\naaaaaaaaaa")
    file(WRITE "${WORK}/badframe.y4m" "YUV4MPEG2 W4 H4 C444\nFRAME\n${frame}FRAMX\n${frame}")
    file(WRITE "${WORK}/huge.y4m" "YUV4MPEG2 W9000 H4 C444\n")
    file(WRITE "${WORK}/longheader.y4m"
         "YUV4MPEG2 W4 H4 F2147483647:2147483646 It A2147483647:2147483646 C444p16 XYSCSS=444P16 XCOLORRANGE=LIMITED\n")
    file(WRITE "${WORK}/tiny.y4m" "YUV4MPEG2 W2 H8 C444\nFRAME\n${frame}")
    file(WRITE "${WORK}/bad.keys" "key 0:0,0,0,0\nkey 5 0,0,0,0\n")
    file(MAKE_DIRECTORY "${WORK}/folder")

    string(ASCII 27 esc)
    set(k2 "--key 0:0,0,0,0 --key 5:1,1,1,1")
    set(eleven "")
    foreach(f RANGE 0 10)
        string(APPEND eleven " --key ${f}:0,0,0,0")
    endforeach()
    # name | input | arguments | exit code | message (regular expression)
    set(cases
        "not a stream|text.y4m|--size 8x8|1|not a YUV4MPEG2 stream.*ffmpeg -f yuv4mpegpipe"
        "empty input|empty.y4m|--size 8x8|1|is empty: expected a YUV4MPEG2 stream"
        "4:2:0 colourspace|c420.y4m|--size 8x8|1|unsupported colourspace 'C420jpeg'.*-pix_fmt yuv444p .*-pix_fmt yuv444p16le -strict -1"
        "no colourspace field|noc.y4m|--size 8x8|1|unsupported colourspace 4:2:0 \\(the header has no C field\\)"
        "no width|now.y4m|--size 8x8|1|no W<width> or no H<height>"
        "bad frame rate|badrate.y4m|--size 8x8|1|bad frame rate 'F25'"
        "header without its newline|open.y4m|--size 8x8|1|ends inside its YUV4MPEG2 header"
        "truncated frame|truncated.y4m|--size 8x8|1|ends inside frame 1 \\(10 of 48 bytes\\): the stream is truncated"
        "bad FRAME line|badframe.y4m|--size 8x8|1|frame 1 does not start with 'FRAME'"
        "input larger than the host|huge.y4m|--size 8x8|1|larger than the host's 8192x8192"
        "output header over 96 bytes|longheader.y4m|--size 8x8|1|more than the 96 that ffmpeg reads"
        "missing input|missing.y4m|--size 8x8|1|cannot open input 'missing.y4m'"
        "output is a folder|c8.y4m|--size 8x8|1|cannot write output 'folder': it is a directory|folder"
        "key syntax|c8.y4m|--key 0:0,0,0,0 --key 1:2,3 --size 8x8|2|bad key '1:2,3' \\(--key\\): expected FRAME:TOP,BOTTOM,LEFT,RIGHT"
        "three decimals|c8.y4m|--key 0:0,0,0,0 --key 5:1.234,0,0,0 --size 8x8|2|bad key '5:1.234,0,0,0'"
        "negative edge|c8.y4m|--key 0:0,0,0,0 --key 5:0,-1,0,0 --size 8x8|2|bad key '5:0,-1,0,0'"
        "rect syntax|c8.y4m|--rect 0:0,0,64,48 --rect 5:1,2,x,4 --size 8x8|2|bad rect '5:1,2,x,4' \\(--rect\\): expected FRAME:X,Y,W,H"
        "keys out of order|c8.y4m|--key 5:0,0,0,0 --key 5:1,1,1,1 --size 8x8|2|key '5:1,1,1,1' \\(--key\\) is at frame 5, not after the key before it \\(frame 5\\)"
        "a rect out of order|c8.y4m|--key 5:0,0,0,0 --rect 2:0,0,8,8 --size 8x8|2|key '2:0,0,8,8' \\(--rect\\) is at frame 2"
        "one key|c8.y4m|--key 3:1,1,1,1 --size 8x8|2|only one key given, '3:1,1,1,1'"
        "eleven keys|c8.y4m|${eleven} --size 8x8|2|11 keys given: the filter holds at most 10"
        "crop too tall|c8.y4m|--key 0:0,0,0,0 --key 5:20,26.5,0,0 --size 8x8|2|key '5:20,26.5,0,0' \\(--key\\) crops too much of the 64x48 input: top \\+ bottom is 46 whole pixels, at most 45"
        "rect beyond the frame|c8.y4m|--rect 0:0,0,64,48 --rect 5:10,10,54.01,10 --size 8x8|2|rect '5:10,10,54.01,10' \\(--rect\\) reaches beyond the 64x48 input"
        "crop of an input under 3 pixels wide|tiny.y4m|--key 0:0,0,0,0 --key 5:0,0,0.5,0 --size 8x8|2|crops the 2x8 input, which is too small to crop \\(left \\+ right must be 0"
        "empty rect|c8.y4m|--rect 0:0,0,64,48 --rect 5:10,10,0,10 --size 8x8|2|keeps an empty box"
        "output too small|c8.y4m|--size 0x10|2|output size 0x10 is outside the host's limits"
        "output too large|c8.y4m|--size 9000x10|2|output size 9000x10 is outside the host's limits"
        "size syntax|c8.y4m|--size 64|2|bad --size '64': expected WIDTHxHEIGHT"
        "no size|c8.y4m||2|--size is required"
        "unknown option|c8.y4m|--size 8x8 --zoom 2|2|unknown option '--zoom' for dravik render"
        "a Windows-style option is an argument|c8.y4m|/size 8x8|2|unexpected argument '/size': dravik render takes IN OUT"
        "an argument too many|c8.y4m|extra --size 8x8|2|unexpected argument 'extra'"
        "an option given twice|c8.y4m|--size 8x8 --size=9x9|2|--size is given 2 times \\('8x8', then '9x9'\\): give it once"
        "an option without its value|c8.y4m|--size|2|--size needs a value: --size WxH"
        "control characters in a key|c8.y4m|--key 0:0,0,0,0 --key 5:1${esc}c,0,0,0 --size 8x8|2|bad key '5:1\\\\x1bc,0,0,0'"
        "missing key file|c8.y4m|--keys none.keys --size 8x8|2|cannot open key file 'none.keys'"
        "bad key file line|c8.y4m|--keys bad.keys --size 8x8|2|cannot read line 2 of key file 'bad.keys'"
    )
    foreach(c IN LISTS cases)
        string(REPLACE "|" ";" fields "${c}")
        list(GET fields 0 name)
        list(GET fields 1 input)
        list(GET fields 2 args)
        list(GET fields 3 code)
        list(GET fields 4 pattern)
        list(LENGTH fields n)
        set(output out.y4m)
        if(n GREATER 5)
            list(GET fields 5 output)
        endif()
        separate_arguments(args UNIX_COMMAND "${args}")
        dravik(render ${input} ${output} ${args})
        string(REGEX MATCHALL "\n" lines "${err}")
        list(LENGTH lines lineCount)
        if(NOT rc EQUAL code)
            message(SEND_ERROR "${name}: exit code ${rc}, expected ${code}: ${err}")
        elseif(NOT err MATCHES "^dravik: [^\n]*${pattern}")
            message(SEND_ERROR "${name}: message '${err}' does not match '${pattern}'")
        elseif(NOT lineCount EQUAL 1)
            message(SEND_ERROR "${name}: ${lineCount} lines on stderr, expected one: ${err}")
        endif()
        file(GLOB left RELATIVE "${WORK}" "${WORK}/out.y4m*" "${WORK}/*.tmp")
        if(left)
            message(SEND_ERROR "${name}: left ${left} behind")
            file(REMOVE ${left})
        endif()
    endforeach()

    if(NOT EMULATOR)
        file(CREATE_LINK nowhere.y4m "${WORK}/dangling.y4m" SYMBOLIC)
        dravik(render c8.y4m dangling.y4m --size 8x8)
        if(NOT rc EQUAL 1 OR NOT err MATCHES "^dravik: cannot write output 'dangling.y4m': it is a symbolic link to a file that cannot be reached")
            message(SEND_ERROR "output through a dangling link: exit code ${rc}: ${err}")
        endif()
    endif()

    # The command line before and around the command: name | arguments |
    # exit code | message on stderr (regular expression; on stdout for 0).
    set(cases
        "no command||2|no command given: the commands are render, "
        "an unknown command|frobnicate a b|2|unknown command 'frobnicate': the commands are render"
        "an option before the command|--size 16x16 render a b|2|options go after the command: dravik render a b --size 16x16$"
        "an unknown option before the command|--zoom 2|2|unknown option '--zoom': a command comes first"
        "help|help|0|Usage: dravik .OPTIONS. SUBCOMMAND"
        "help on a command|help render|0|Usage: dravik render .OPTIONS. IN OUT"
        "help on an unknown command|help frobnicate|2|dravik help takes one command"
    )
    foreach(c IN LISTS cases)
        string(REPLACE "|" ";" fields "${c}")
        list(GET fields 0 name)
        list(GET fields 1 args)
        list(GET fields 2 code)
        list(GET fields 3 pattern)
        separate_arguments(args UNIX_COMMAND "${args}")
        dravik(${args})
        if(code EQUAL 0)
            set(shown "${out}")
        else()
            string(REGEX REPLACE "\n$" "" shown "${err}")
            set(pattern "^dravik: ${pattern}")
        endif()
        if(NOT rc EQUAL code OR NOT shown MATCHES "${pattern}")
            message(SEND_ERROR "${name}: exit code ${rc}, expected ${code}; '${shown}' does not match '${pattern}'")
        endif()
    endforeach()

    # Notes on stderr, the output written all the same: an input that ends
    # before the last key, and one without frames.
    file(WRITE "${WORK}/noframes.y4m" "YUV4MPEG2 W4 H4 C444\n")
    set(cases
        "c8.y4m|--key 0:0,0,0,0 --key 30:1,1,1,1|note: the input ended at frame 11, before the last key \\(frame 30\\): the crop moved 37 % of the way"
        "noframes.y4m||note: the input has no frames"
    )
    foreach(c IN LISTS cases)
        string(REPLACE "|" ";" fields "${c}")
        list(GET fields 0 input)
        list(GET fields 1 args)
        list(GET fields 2 pattern)
        separate_arguments(args UNIX_COMMAND "${args}")
        dravik(render ${input} noted.y4m --size 8x8 ${args})
        if(NOT rc EQUAL 0 OR NOT err MATCHES "${pattern}" OR NOT EXISTS "${WORK}/noted.y4m")
            message(SEND_ERROR "${input}: exit code ${rc}, no note '${pattern}': ${err}")
        endif()
        file(REMOVE "${WORK}/noted.y4m")
    endforeach()

    # Standard input that is a terminal is refused (through a pseudo-terminal).
    find_program(SCRIPT script)
    if(SCRIPT AND NOT EMULATOR)
        execute_process(COMMAND "${SCRIPT}" -qec "'${RUNNER}' render - tty.y4m --size 8x8" /dev/null
                        WORKING_DIRECTORY "${WORK}" INPUT_FILE /dev/null RESULT_VARIABLE rc
                        OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
        if(NOT rc EQUAL 2 OR NOT out MATCHES "standard input is a terminal" OR EXISTS "${WORK}/tty.y4m")
            message(SEND_ERROR "input from a terminal: exit code ${rc}: ${out}${err}")
        endif()
    endif()

    # A failed render leaves an existing output as it was.
    file(WRITE "${WORK}/kept.y4m" "earlier output\n")
    dravik(render truncated.y4m kept.y4m --size 8x8)
    file(READ "${WORK}/kept.y4m" kept)
    if(rc EQUAL 0 OR NOT kept STREQUAL "earlier output\n")
        message(SEND_ERROR "a failed render replaced an existing output (exit code ${rc})")
    endif()

    # --help and --version answer on stdout with exit code 0.
    dravik(--help)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "ffmpeg .*yuv4mpegpipe - .*dravik render - -")
        message(SEND_ERROR "--help: exit code ${rc}, no example pipeline: ${out}")
    endif()
    dravik(--version)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "^dravik [0-9.]+ \\(filter: Dravik ver")
        message(SEND_ERROR "--version: exit code ${rc}: ${out}")
    endif()

elseif(GROUP STREQUAL "ffmpeg")
    set(args render - - -q --size 96x72 --rect 0:0,0,160,120 --rect 9:30.25,20.5,100,75)
    foreach(depth 8 16)
        if(depth EQUAL 8)
            set(format -pix_fmt yuv444p)
        else()
            set(format -pix_fmt yuv444p16le -strict -1)
        endif()
        execute_process(COMMAND "${FFMPEG}" -v error -f lavfi -i testsrc2=size=160x120:rate=25
                                -frames:v 10 ${format} -f yuv4mpegpipe src${depth}.y4m
                        WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "ffmpeg cannot make the test source: ${rc}")
        endif()
        # ffmpeg | dravik | ffmpeg, frame checksums at the end ...
        execute_process(COMMAND "${FFMPEG}" -v error -i src${depth}.y4m ${format} -f yuv4mpegpipe -
                        COMMAND ${EMULATOR} "${RUNNER}" ${args}
                        COMMAND "${FFMPEG}" -v error -f yuv4mpegpipe -i - -f framemd5 -
                        WORKING_DIRECTORY "${WORK}" RESULTS_VARIABLE codes
                        OUTPUT_VARIABLE piped ERROR_VARIABLE messages)
        if(NOT codes STREQUAL "0;0;0")
            message(SEND_ERROR "${depth}-bit pipeline: exit codes ${codes}: ${messages}")
        endif()
        # ... equal to those of the same render from file to file.
        list(REMOVE_AT args 1 2)
        dravik(${args} src${depth}.y4m out${depth}.y4m)
        list(INSERT args 1 - -)
        execute_process(COMMAND "${FFMPEG}" -v error -f yuv4mpegpipe -i out${depth}.y4m -f framemd5 -
                        WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE direct)
        string(REGEX MATCHALL "\n0, " frames "${direct}")
        list(LENGTH frames frameCount)
        if(NOT frameCount EQUAL 10 OR NOT piped STREQUAL direct)
            message(SEND_ERROR "${depth}-bit pipeline: ${frameCount} frames; through pipes:\n"
                               "${piped}\nfrom files:\n${direct}")
        endif()
    endforeach()

    # --- video files through ffmpeg, run by dravik ------------------------
    # (natively: the Windows build cannot run this ffmpeg; the standin group
    # tests it)
    if(EMULATOR)
        return()
    endif()
    # A clip with an audio track; every frame of the render, before it is
    # encoded, must be the bytes of the same render from a Y4M decoding.
    set(pan --size 96x72 --rect 0:0,0,160,120 --rect 49:30.25,20.5,100,75)
    execute_process(COMMAND "${FFMPEG}" -v error -f lavfi -i testsrc2=size=160x120:rate=25
                            -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2
                            -c:v libx264 -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709
                            -color_trc bt709 -c:a aac a.mp4
                    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc)
    execute_process(COMMAND "${FFMPEG}" -v error -f lavfi -i testsrc2=size=160x120:rate=25
                            -frames:v 20 -c:v ffv1 -pix_fmt yuv420p10le a10.mkv
                    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc10)
    if(NOT rc EQUAL 0 OR NOT rc10 EQUAL 0)
        message(FATAL_ERROR "ffmpeg cannot make the test clips: ${rc}, ${rc10}")
    endif()
    string(REGEX REPLACE "ffmpeg$" "" ffdir "${FFMPEG}")
    set(FFMPEG_PROBE "${ffdir}ffprobe")

    dravik(render a.mp4 b.mp4 -q ${pan})
    if(NOT rc EQUAL 0)
        message(SEND_ERROR "render a.mp4 b.mp4: exit code ${rc}: ${err}")
    endif()
    execute_process(COMMAND "${FFMPEG_PROBE}" -v error -show_entries
                            stream=codec_type,width,height,nb_frames,duration,color_space
                            -of csv=p=0 b.mp4
                    WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE probed)
    execute_process(COMMAND "${FFMPEG_PROBE}" -v error -select_streams a -show_entries
                            stream=codec_type,duration -of csv=p=0 a.mp4
                    WORKING_DIRECTORY "${WORK}" OUTPUT_VARIABLE probedSource)
    string(APPEND probed "${probedSource}")
    # b.mp4's video (its colour tag kept), its audio, then a.mp4's audio: the
    # same duration.
    if(NOT probed MATCHES "^video,96,72,bt709,2.000000,50\naudio,([0-9.]+),[0-9]+\naudio,([0-9.]+)\n$"
       OR NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
        message(SEND_ERROR "b.mp4 is not a 96x72 clip of 50 frames in 2 s, tagged BT.709, "
                           "with a.mp4's audio:\n${probed}")
    endif()

    foreach(clip a.mp4:yuv444p:8 a10.mkv:yuv444p16le:16)
        string(REPLACE ":" ";" clip "${clip}")
        list(GET clip 0 name)
        list(GET clip 1 format)
        list(GET clip 2 depth)
        execute_process(COMMAND "${FFMPEG}" -v error -i ${name} -pix_fmt ${format} -strict -1
                                -f yuv4mpegpipe decoded${depth}.y4m
                        WORKING_DIRECTORY "${WORK}")
        dravik(render decoded${depth}.y4m ref${depth}.y4m -q ${pan})
        dravik(render ${name} direct${depth}.y4m -q ${pan})
        expect_same("${name} rendered to Y4M" direct${depth}.y4m ref${depth}.y4m)
        # Encoded losslessly, decoded again: the frames that went in.  (With
        # a.mp4's audio copied, its priming makes the Matroska video start
        # 21 ms in: decoded frame for frame, not at a constant rate from 0.)
        dravik(render ${name} lossless${depth}.mkv -q ${pan} --encode "-c:v ffv1 -pix_fmt ${format}")
        execute_process(COMMAND "${FFMPEG}" -v error -i lossless${depth}.mkv -pix_fmt ${format}
                                -vsync passthrough -strict -1 -f yuv4mpegpipe back${depth}.y4m
                        WORKING_DIRECTORY "${WORK}")
        dravik(render back${depth}.y4m back-copy${depth}.y4m -q --size 96x72)
        dravik(render ref${depth}.y4m ref-copy${depth}.y4m -q --size 96x72)
        expect_same("${name} through the encoder" back-copy${depth}.y4m ref-copy${depth}.y4m)
    endforeach()
    # lossless8.mkv's video starts 21 ms in (the audio's priming): it is
    # still read frame for frame, 50 frames, none repeated to fill the gap.
    dravik(render lossless8.mkv again8.y4m -q --size 96x72)
    expect_same("a video starting after its audio" again8.y4m ref-copy8.y4m)
    # A video a second behind its audio stays a second behind: its first
    # frame fills the second (25 frames, and one more for the priming).
    execute_process(COMMAND "${FFMPEG}" -v error -i a.mp4 -itsoffset 1 -i a.mp4 -map 1:v -map 0:a
                            -c copy late.mkv
                    WORKING_DIRECTORY "${WORK}")
    dravik(render late.mkv late.y4m -q --size 16x12)
    file(SIZE "${WORK}/late.y4m" lateBytes)
    math(EXPR lateFrames "${lateBytes} / (6 + 16 * 12 * 3)")
    if(NOT lateFrames EQUAL 75 AND NOT lateFrames EQUAL 76)
        message(SEND_ERROR "late.mkv, 50 frames a second late, gave ${lateFrames} frames, not 75")
    endif()
    # A variable-rate video (a third of a.mp4's frames dropped, the others
    # keeping their times) keeps its two seconds: 50 frames at 25 a second.
    execute_process(COMMAND "${FFMPEG}" -v error -i a.mp4 -vf "select='mod(n,3)'" -vsync vfr -an
                            -c:v libx264 vfr.mkv
                    WORKING_DIRECTORY "${WORK}")
    dravik(render vfr.mkv vfr.y4m -q --size 16x12)
    file(SIZE "${WORK}/vfr.y4m" vfrBytes)
    math(EXPR vfrFrames "${vfrBytes} / (6 + 16 * 12 * 3)")
    if(vfrFrames LESS 49 OR vfrFrames GREATER 50)
        message(SEND_ERROR "vfr.mkv, two seconds at a variable rate, gave ${vfrFrames} frames, not 50")
    endif()
    file(READ "${WORK}/direct16.y4m" header LIMIT 40)
    if(NOT header MATCHES "^YUV4MPEG2 W96 H72 [^\n]*C444p16")
        message(SEND_ERROR "a 10-bit source is not read at 16 bits: ${header}")
    endif()

    # A preview of the video file, its frames found by seeking, is that of
    # its Y4M decoding.
    dravik(preview a.mp4 -q ${pan} -o sheet.png)
    dravik(preview decoded8.y4m -q ${pan} -o sheet-y4m.png)
    expect_same("preview of a.mp4" sheet.png sheet-y4m.png)

    dravik(render a.mp4 bad.mp4 -q ${pan} --encode "-c:v libx264 -crf banana")
    expect_failure("a failing encoder option" 1
        "^dravik: ffmpeg failed encoding output 'bad.mp4' \\(ffmpeg, exit code [0-9]+\\); its last messages:\n.*banana"
        "bad.mp4*")
    file(WRITE "${WORK}/text.mp4" "not a video\n")
    dravik(render text.mp4 bad.mp4 -q ${pan})
    expect_failure("an input ffmpeg cannot read" 1
        "^dravik: ffmpeg cannot read input 'text.mp4' \\(ffprobe, exit code 1\\); its last messages:\n"
        "bad.mp4*")

elseif(GROUP STREQUAL "standin")
    file(COPY "${STANDIN}/" DESTINATION "${WORK}/stand in")
    set(ff --ffmpeg "stand in/ffmpeg")
    file(GLOB standIn "${WORK}/stand in/ffmpeg*")
    function(wrap from to)
        execute_process(COMMAND ${EMULATOR} "${standIn}" -i pipe:0 -y ${to}
                        INPUT_FILE "${WORK}/${from}" WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE r)
        if(NOT r EQUAL 0)
            message(FATAL_ERROR "the stand-in cannot wrap ${from}: ${r}")
        endif()
    endfunction()
    set(pan --size 40x30 --key 0:0,0,0,0 --key 5:3.25,4.5,6.75,2.01 --key 11:10,8.5,12.33,0.99)
    wrap(c8.y4m "a b.vid")
    dravik(render c8.y4m ref.y4m -q ${pan})
    wrap(ref.y4m expected.vid)
    # Video file to video file, to Y4M, and Y4M to video file.
    dravik(render "a b.vid" "o b.vid" -q ${pan} ${ff})
    expect_same("video to video" "o b.vid" expected.vid)
    dravik(render "a b.vid" o.y4m -q ${pan} ${ff})
    expect_same("video to Y4M" o.y4m ref.y4m)
    dravik(render c8.y4m o.vid -q ${pan} ${ff})
    expect_same("Y4M to video" o.vid expected.vid)

    # A preview sheet of the video file (its frames found by seeking) is the
    # Y4M file's.
    dravik(preview c8.y4m ${pan} -o sheet.png)
    if(NOT rc EQUAL 0 OR NOT err MATCHES "^dravik preview: wrote 'sheet.png' \\([0-9]+x[0-9]+\\): frames 0, 2, 5, 8, 11\n$")
        message(SEND_ERROR "preview c8.y4m: exit code ${rc}: ${err}")
    endif()
    dravik(preview "a b.vid" ${pan} ${ff} -q -o "sheet b.png")
    expect_same("preview of a video file" "sheet b.png" sheet.png)

    dravik(render "a b.vid" bad.vid -q ${pan} ${ff} --encode "-c:v bogus")
    expect_failure("a failing encoder" 1
        "^dravik: ffmpeg failed encoding output 'bad.vid' \\(ffmpeg, exit code 1\\); its last messages:\n  \\[stand-in\\] Unknown encoder 'bogus'\n  \\[stand-in\\] a second line\n  stand-in: Error selecting an encoder\n$"
        "bad.vid*")
    file(WRITE "${WORK}/junk.vid" "not a video\n")
    dravik(render junk.vid bad.vid -q ${pan} ${ff})
    expect_failure("an input ffmpeg cannot read" 1
        "^dravik: ffmpeg cannot read input 'junk.vid' \\(ffprobe, exit code 1\\); its last messages:\n  stand-in: junk.vid: Invalid data"
        "bad.vid*")
    dravik(render "a b.vid" bad.vid -q ${pan} --ffmpeg "stand in/none")
    expect_failure("a missing --ffmpeg" 1 "^dravik: --ffmpeg 'stand in/none': no such program\n$"
                   "bad.vid*")
    dravik(render c8.y4m bad.y4m -q ${pan} ${ff} --encode "-c:v bogus")
    expect_failure("--encode for a Y4M output" 2 "^dravik: --encode gives ffmpeg's options" "bad.y4m*")
    if(NOT EMULATOR)
        # Through the encoder too, an existing output keeps its permission
        # bits and a symbolic link is written through.
        file(WRITE "${WORK}/private.vid" "earlier output\n")
        file(CHMOD "${WORK}/private.vid" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
        file(CREATE_LINK private.vid "${WORK}/link.vid" SYMBOLIC)
        dravik(render c8.y4m link.vid -q ${pan} ${ff})
        execute_process(COMMAND stat -c %a private.vid WORKING_DIRECTORY "${WORK}"
                        OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT rc EQUAL 0 OR NOT IS_SYMLINK "${WORK}/link.vid" OR NOT mode STREQUAL "640")
            message(SEND_ERROR "video output through a link: exit code ${rc}, mode ${mode}: ${err}")
        endif()
        expect_same("video output through a link" private.vid expected.vid)
    endif()
    if(NOT EMULATOR)
        # No ffmpeg on PATH (Wine needs its own PATH, so natively only).
        file(MAKE_DIRECTORY "${WORK}/empty")
        execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${WORK}/empty "${RUNNER}" render
                                "a b.vid" bad.vid -q ${pan}
                        WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE rc ERROR_VARIABLE err)
        expect_failure("no ffmpeg on PATH" 1
            "^dravik: input 'a b.vid' is not a Y4M stream, so it goes through ffmpeg, which is not found: install ffmpeg .*, or give --ffmpeg"
            "bad.vid*")
    endif()
else()
    message(FATAL_ERROR "unknown GROUP '${GROUP}'")
endif()
