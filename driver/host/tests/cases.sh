#!/usr/bin/env bash
# One tlvhost test case: cases.sh NAME. Reads TLVHOST, WAVTOOL, EXPECTED (stored outputs), SETS
# (the real descriptor sets), FIXTURES and WORK (a scratch folder) from the environment.
set -uo pipefail
work="$WORK/$1"
rm -rf "$work" && mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs tlvhost; stdout to $work/out, stderr to $work/err, the exit code in $rc.
run() { "$TLVHOST" "$@" >"$work/out" 2>"$work/err"; rc=$?; }
expect_ok() { run "$@"; [ "$rc" -eq 0 ] || fail "tlvhost $* exited $rc: $(cat "$work/err")"; }
# A one-line error matching the pattern and a non-zero exit.
expect_error() {
    local pattern="$1"; shift
    run "$@"
    [ "$rc" -ne 0 ] || fail "tlvhost $* succeeded"
    [ "$(wc -l <"$work/err")" -eq 1 ] || fail "tlvhost $*: not one line: $(cat "$work/err")"
    grep -Eq "$pattern" "$work/err" || fail "tlvhost $*: \"$(cat "$work/err")\" does not match /$pattern/"
}
same_as() { diff -u "$EXPECTED/$1" "$work/out" || fail "output differs from $1"; }
expect_line() { grep -Fxq "$1" "$work/out" || fail "no line \"$1\" in: $(cat "$work/out")"; }

# What tlvhost's summary in $work/out says the device got: "LOST REPEATED DIFFERING MOST".
tool_figures() {
    local counts differ
    counts=$(sed -n 's/.*frames lost \([0-9]*\), frames repeated \([0-9]*\)$/\1 \2/p' "$work/out")
    differ=$(sed -n 's/^\([0-9]*\) frames differ, at most \([0-9]*\) LSB$/\1 \2/p' "$work/out")
    echo "${counts:-none} ${differ:-0 0}"
}
# reception WHAT IN DEVICE-WAV SHIFT [RAMP-IN RAMP-WAV]: tlvhost's figures (and exit code: 3
# exactly when frames were lost or repeated) are what this test counts on the device's own WAV
# (wavtool frames; a file whose frames cannot all be told apart through the ramp's run of the same
# stream, wavtool via).
reception() {
    local what="$1" in="$2" dev="$3" shift="$4" counted figures
    if [ $# -gt 4 ]; then
        counted=$("$WAVTOOL" via "$5" "$6" "$in" "$dev" "$shift") || fail "$what: wavtool via"
    else
        counted=$("$WAVTOOL" frames "$in" "$dev" "$shift") || fail "$what: wavtool frames"
    fi
    figures=$(tool_figures)
    echo "$what: tlvhost $figures (exit $rc), counted $counted"
    [ "$figures" = "$counted" ] || fail "$what: tlvhost says $figures, the device's WAV holds $counted: $(cat "$work/out")"
    case "$counted" in
    "0 0 "*) [ "$rc" -eq 0 ] || fail "$what: nothing lost or repeated, exit $rc" ;;
    *) [ "$rc" -eq 3 ] || fail "$what: frames lost or repeated, exit $rc" ;;
    esac
}

# play_exact FORMAT PIN DEVICE-OPTIONS...: plays a generated second of the format through the render
# pin and checks that the device got it sample for sample (after DELAY frames of silence, 0 unless
# set: the limiter of the UAC 2.0 and the chips' processing render streams holds 256 frames).
play_exact() {
    local format="$1" pin="$2"; shift 2
    "$WAVTOOL" gen "$work/in.wav" "$format" 48000 || fail "wavtool gen"
    expect_ok "$@" play "$work/in.wav" --pin "$pin" --fast --device-out "$work/device.wav"
    echo "$* $format: $(tr '\n' ' ' <"$work/out")"
    grep -q "underruns 0" "$work/out" || fail "underruns: $(cat "$work/out")"
    "$WAVTOOL" same "$work/in.wav" "$work/device.wav" "${DELAY:-0}" ${MAP:-} || fail "device output differs from the input"
}

case "$1" in
topology-stereo) expect_ok --device stereo topology && same_as stereo.txt ;;
topology-stereo-json) expect_ok --device stereo topology --json && same_as stereo.json ;;
topology-7.1) expect_ok --device 7.1 topology && same_as 7.1.txt ;;
topology-sidetone) expect_ok --descriptors "$SETS/uac1-headset-sidetone-mixer.bin" topology && same_as sidetone.txt ;;
topology-two-functions) expect_ok --descriptors "$SETS/uac1-two-functions-8ch.bin" topology && same_as two-functions-8ch.txt ;;
topology-spdif) expect_ok --descriptors "$SETS/uac1-spdif-io-type3.bin" topology && same_as spdif-io.txt ;;
topology-chat-game) expect_ok --descriptors "$SETS/uac1-two-functions-chat-game.bin" topology && same_as two-functions-chat-game.txt ;;
topology-highspeed) expect_ok --descriptors "$SETS/uac1-highspeed-4ch-headset.bin" topology && same_as highspeed-4ch.txt ;;
topology-uac2) expect_ok --device uac2 topology && same_as uac2.txt ;;
topology-uac2-two-clocks)
    expect_ok --descriptors "$SETS/uac2-headset-two-clocks.bin" --high-speed topology && same_as uac2-headset-two-clocks.txt ;;
topology-uac2-8ch)
    expect_ok --descriptors "$SETS/uac2-8ch-implicit-feedback.bin" --high-speed topology && same_as uac2-8ch-implicit-feedback.txt ;;
refusals-uac2)
    expect_error '^tlvhost: the driver refused the device: start failed with 0xC0000001 \("CHalUAC20::BuildUnits: input terminal 1 is clocked through clock selector 40, which this driver does not support"\)$' \
        --descriptors "$SETS/uac2-clock-selector-feedback.bin" --high-speed topology
    # A format the pin does not take is refused without being listed as one it takes.
    "$WAVTOOL" gen "$work/in.wav" 48000:24:8 480 || fail "wavtool gen"
    expect_error '^tlvhost: SPKOut00Wave pin 0 does not take 48000:24:8 \(0xC000000D\); it takes 48000:24/32:8$' \
        --descriptors "$SETS/uac2-8ch-implicit-feedback.bin" --high-speed play "$work/in.wav" --format 48000:24:8 --fast
    ;;
play-24-in-32)
    # 24-bit samples in 4-byte containers: a WAVE_FORMAT_EXTENSIBLE file of 32-bit containers and
    # 24 valid bits plays sample-exact, and a recording in that form has 24 valid bits (the ramp
    # steps by one in them).
    DELAY=256 play_exact 48000:24/32:2 0 --device uac2
    expect_ok --device uac2 record "$work/rec.wav" --seconds 1 --signal ramp --fast --format 48000:24/32:1
    "$WAVTOOL" ramp "$work/rec.wav" || fail "the 24-in-32 recording is not the model's ramp"
    # Its container: 4-byte samples of 24 valid bits, not packed 3-byte ones.
    container=$("$WAVTOOL" format "$work/rec.wav") || fail "wavtool format"
    [ "$container" = "48000:24/32:1" ] || fail "the 24-in-32 recording is written as $container"
    # Packed 24-bit samples the pin does not take: the refusal lists what it takes, never that.
    "$WAVTOOL" gen "$work/packed.wav" 48000:24:2 480 || fail "wavtool gen"
    expect_error '^tlvhost: HPOut00Wave pin 0 does not take 48000:24:2 \(0xC000000D\); it takes .*48000:24/32:2' \
        --device uac2 play "$work/packed.wav" --format 48000:24:2 --fast
    if sed 's/.*; it takes//' "$work/err" | grep -Eq '(^| )48000:24:2( |$)'; then
        fail "the refused format is listed: $(cat "$work/err")"
    fi
    ;;
play-uac2-sets)
    # Every UAC 2.0 set of the shared folder that starts plays sample-exact on its device channels
    # (behind the stream's limiter) and records the model's ramp in order; one that does not start
    # says why in one line. A set that starts must have its formats here.
    started=0
    for set in "$SETS"/uac2-*.bin; do
        name=$(basename "$set" .bin)
        run --descriptors "$set" --high-speed topology
        if [ "$rc" -ne 0 ]; then
            [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "^tlvhost: the driver refused the device: " "$work/err" ||
                fail "$name: $(cat "$work/err")"
            echo "$name does not start: $(cat "$work/err")"
            continue
        fi
        case "$name" in
        uac2-8ch-implicit-feedback) plays="48000:24/32:8" records="48000:24/32:8" ;;
        # Its stereo setting behind 8-channel formats: stereo files play on their front pair (the
        # other channels silent, so the fold keeps them exact); play-fold plays 5.1 and 7.1 on it.
        uac2-headset-two-clocks) plays="48000:16:2 96000:24:2 44100:16:2" records="48000:16:1 96000:24:1 44100:16:1" ;;
        *) fail "$name starts; give its formats in cases.sh" ;;
        esac
        for format in $plays; do
            DELAY=256 play_exact "$format" 0 --descriptors "$set" --high-speed
        done
        for format in $records; do
            expect_ok --descriptors "$set" --high-speed record "$work/rec.wav" --seconds 1 --signal ramp --fast --format "$format"
            echo "$name record $format: $(tr '\n' ' ' <"$work/out")"
            grep -q "overruns 0$" "$work/out" || fail "$name record $format: $(cat "$work/out")"
            "$WAVTOOL" ramp "$work/rec.wav" || fail "the $name $format recording is not the model's ramp"
        done
        started=$((started + 1))
    done
    [ "$started" -ge 2 ] || fail "only $started UAC 2.0 sets started"
    ;;
play-32)
    # A 32-bit file on the 8-channel UAC 2.0 set: it plays as the pin's 24-in-32 format and every
    # frame reaches the device exactly as the pin was given it (the file cut to 24 bits): no value
    # difference is named.
    "$WAVTOOL" gen "$work/in.wav" 48000:32:8 48000 || fail "wavtool gen"
    [ "$("$WAVTOOL" format "$work/in.wav")" = "48000:32:8" ] || fail "wavtool gen wrote $("$WAVTOOL" format "$work/in.wav")"
    expect_ok --descriptors "$SETS/uac2-8ch-implicit-feedback.bin" play "$work/in.wav" --fast
    echo "$(tr '\n' ' ' <"$work/out")"
    expect_line "$work/in.wav (48000:32:8) plays as 48000:24/32:8, the pin's format of its rate"
    grep -q "^the device received every frame exactly (after 256 frames of silence); frames lost 0, frames repeated 0$" "$work/out" ||
        fail "not exact: $(cat "$work/out")"
    ! grep -q "frames differ" "$work/out" || fail "the cut to 24 bits told as a difference: $(cat "$work/out")"
    ;;
speeds)
    # A known set runs at its recorded speed; --full-speed and --high-speed win over it and exclude
    # each other. The 8-channel set at full speed: no stream has a format whose packet its endpoints
    # carry, and the refusal says so for each.
    refusal='^tlvhost: the driver refused the device: start failed with 0xC0000182 \("CHalUAC20::BuildStreams: no stream of the device can run: interface 2: endpoint 0x03 carries 224 bytes a packet at full speed, the smallest format needs 1536; interface 3: endpoint 0x83 carries 224 bytes a packet at full speed, the smallest format needs 1536"\)$'
    expect_ok --descriptors "$SETS/uac2-8ch-implicit-feedback.bin" topology
    expect_ok --descriptors "$SETS/uac2-8ch-implicit-feedback.bin" --high-speed topology
    expect_error "$refusal" --descriptors "$SETS/uac2-8ch-implicit-feedback.bin" --full-speed topology
    run --descriptors "$SETS/uac2-8ch-implicit-feedback.bin" --full-speed --high-speed topology
    [ "$rc" -eq 2 ] && grep -q "excludes" "$work/err" || fail "both speeds: exit $rc, $(cat "$work/err")"
    # The same bytes under another name are no known set: full speed unless asked.
    cp "$SETS/uac2-8ch-implicit-feedback.bin" "$work/copy.bin"
    expect_error "$refusal" --descriptors "$work/copy.bin" topology
    expect_ok --descriptors "$work/copy.bin" --high-speed topology
    # A ready-made headset follows them too.
    expect_error '^tlvhost: the driver refused the device: .*interface 1: endpoint 0x01 carries [0-9]+ bytes a packet at full speed' \
        --device uac2 --full-speed topology
    run --help
    grep -q "uac2-8ch-implicit-feedback.bin run at high speed" "$work/out" || fail "the help names no default speed"
    ;;
play-fold)
    # Files of more channels than a stereo device's setting: every channel reaches the device,
    # folded in at RemixChannels' gains (front, back and side on their own side at 1, the centre at
    # 0.707 and the low-frequency channel at 1 on both), on the stereo UAC 2.0 headset's 8-channel
    # pin and on a chip stream's. Channel c carries a tone of 300 + 200 c Hz at a tenth of full
    # scale; wavtool tones gives each tone's amplitude per device channel.
    left="1 0 0.707 1 1 0 1 0" right="0 1 0.707 1 0 1 0 1"
    check_tones() { # FILE CHANNELS: the tones of the first CHANNELS input channels, the others absent
        "$WAVTOOL" tones "$1" >"$work/tones" || fail "wavtool tones"
        [ "$(wc -l <"$work/tones")" -eq 2 ] || fail "the device did not get two channels: $(cat "$work/tones")"
        awk -v n="$2" -v left="$left" -v right="$right" '
            BEGIN { split(left, l, " "); split(right, r, " ") }
            { for (t = 0; t < 8; t++) {
                  want = t < n ? 0.1 * ($1 == 0 ? l[t + 1] : r[t + 1]) : 0; got = $(4 + t)
                  if (got < want - 0.002 || got > want + 0.002) {
                      printf "device channel %d tone %d: %s, expected %.4f\n", $1, t, got, want; bad = 1 } } }
            END { exit bad }' "$work/tones" || fail "tones: $(cat "$work/tones")"
    }
    for device in "--descriptors $SETS/uac2-headset-two-clocks.bin" "--device m5q2"; do
        for layout in 6 8; do
            "$WAVTOOL" gen "$work/in.wav" "48000:16:$layout" 48000 tones:0.1 || fail "wavtool gen"
            # shellcheck disable=SC2086
            expect_ok $device play "$work/in.wav" --fast --device-out "$work/device.wav"
            echo "$device $layout channels: $(tr '\n' ' ' <"$work/out")"
            grep -q "underruns 0" "$work/out" && grep -q "frames lost 0, frames repeated 0$" "$work/out" &&
                ! grep -q "audio was lost" "$work/out" || fail "$(cat "$work/out")"
            if [ "$layout" = 6 ]; then
                expect_line "$work/in.wav has 6 channels: they play on the first 6 of 48000:16:8, the other channels silent"
            fi
            check_tones "$work/device.wav" "$layout"
        done
    done
    # A full-scale 7.1 block (the same 1 kHz sine in every channel, 4.7 times full scale folded) is
    # held by the stream's limiter: a clean sine at full scale, neither wrapped (a step of about
    # full scale) nor clipped (its 1 kHz amplitude would stand above its peak).
    set="$SETS/uac2-headset-two-clocks.bin"
    "$WAVTOOL" gen "$work/in.wav" 48000:16:8 48000 sine:1 || fail "wavtool gen"
    expect_ok --descriptors "$set" play "$work/in.wav" --fast --device-out "$work/device.wav"
    "$WAVTOOL" tones "$work/device.wav" >"$work/tones" || fail "wavtool tones"
    awk '{ ratio = $12 * 32768 / $2
           if ($3 > 8000 || $12 < 0.95 || $12 > 1.0 || ratio < 0.97 || ratio > 1.03) { print "channel " $1 ": " $0; bad = 1 } }
         END { exit bad }' "$work/tones" || fail "the full-scale fold: $(cat "$work/tones")"
    # A stereo file on the same pin stays sample-exact, a mono one plays on both front channels.
    DELAY=256 play_exact 48000:16:2 0 --descriptors "$set"
    expect_line "$work/in.wav is stereo: it plays on the front pair of 48000:16:8, the other channels silent"
    DELAY=256 MAP=0,0 play_exact 48000:16:1 0 --descriptors "$set"
    expect_line "$work/in.wav is mono: it plays on both front channels of 48000:16:8, the other channels silent"
    ;;
topology-r7v1) expect_ok --device r7v1 topology && same_as r7v1.txt ;;
play-r7v1)
    play_exact 48000:16:6 0 --device r7v1
    play_exact 44100:16:2 0 --device r7v1
    # The 7.1 row: the device gets the back pair where the side pair was sent, and the other way.
    MAP=0,1,2,3,6,7,4,5 play_exact 48000:16:8 0 --device r7v1-7.1
    expect_ok --device r7v1-7.1 topology
    grep -q "range pcm 8ch" "$work/out" || fail "no 8-channel range: $(cat "$work/out")"
    ;;
topology-r7v3) expect_ok --device r7v3 topology && same_as r7v3.txt ;;
play-r7v3) play_exact 48000:16:2 0 --device r7v3 ;;
topology-r8v5) expect_ok --device r8v5 topology && same_as r8v5.txt ;;
play-r8v5) play_exact 48000:16:2 0 --device r8v5 ;;
record-r7v1)
    expect_ok --device r7v1 record "$work/rec.wav" --seconds 1 --signal ramp --fast --format 48000:16:2
    "$WAVTOOL" ramp "$work/rec.wav" || fail "the recording is not the model's ramp"
    ;;
effects)
    # The J4N8 surround unit's parameters (node 2) by name and index, each with what it takes, and
    # the K9R2 effect switch and DSP parameters.
    mode_takes="takes 0 fold-down, any other value virtual speakers"
    selector_takes="takes 0, 1 or 2"
    expect_ok --device j4n8 get GlobalTopo 2 param --param mode
    expect_line "param mode GlobalTopo node 2: 0; $mode_takes"
    expect_ok --device j4n8 set GlobalTopo 2 param 1 --param mode
    expect_line "param mode GlobalTopo node 2: 1; $mode_takes"
    expect_ok --device j4n8 set GlobalTopo 2 param --param 2 -- -45
    expect_line "param angle-fl GlobalTopo node 2: -45; takes an angle in degrees"
    expect_ok --device j4n8 get GlobalTopo 2 param
    expect_line "param distance-lfe GlobalTopo node 2: 30; takes a distance, no unit, default 30"
    # The surround unit takes any mode; 7 means virtual speakers, as 1 does.
    expect_ok --device j4n8 set GlobalTopo 2 param 7 --param mode
    expect_line "param mode GlobalTopo node 2: 7; $mode_takes"
    expect_error '^tlvhost: GlobalTopo node 2 has no parameter "gain"; it has mode distance-fl ' \
        --device j4n8 set GlobalTopo 2 param 1 --param gain
    expect_error '^tlvhost: not a value for param mode: "x" \(an integer\)$' --device j4n8 set GlobalTopo 2 param x --param mode
    [ "$rc" -eq 2 ] || fail "a malformed value exited $rc, not 2"
    expect_error '^tlvhost: GlobalTopo node 2 is an effect without a switch' --device j4n8 set GlobalTopo 2 effect on
    expect_error '^tlvhost: GlobalTopo node 0 is not an effect node$' --device j4n8 get GlobalTopo 0 param
    node=$("$TLVHOST" --device k9r2 topology | awk '/^filter GlobalTopo/ { f = 1 } f && /^  node / { n = $2 } f && /^    effect dsp/ { print n; exit }')
    [ -n "$node" ] || fail "k9r2: no DSP effect node in the topology"
    expect_ok --device k9r2 topology
    expect_line "    param 0 selector 1; $selector_takes"
    grep -Fq "    param 1 family 0; takes on the base node any value, non-zero meaning on" "$work/out" ||
        fail "the family parameter does not say what it takes: $(cat "$work/out")"
    expect_ok --device k9r2 set GlobalTopo "$node" effect on
    expect_line "effect GlobalTopo node $node: 1"
    expect_ok --device k9r2 set GlobalTopo "$node" param 2 --param selector
    expect_line "param selector GlobalTopo node $node: 2; $selector_takes"
    # The value goes to the driver, which refuses it: the status by name and what the selector takes.
    expect_error "^tlvhost: the driver refused param selector 3 on GlobalTopo node $node: STATUS_INVALID_PARAMETER \(0xC000000D\); selector $selector_takes\$" \
        --device k9r2 set GlobalTopo "$node" param 3 --param selector
    [ "$rc" -eq 1 ] || fail "a refused selector exited $rc, not 1"
    expect_error '^tlvhost: effect 2 is outside the range of GlobalTopo node' --device k9r2 set GlobalTopo "$node" effect 2
    # Virtual speakers from the command line: the stream starts in mode 1 and the device gets the
    # binaural signal, not the input; mode 7 plays the same as mode 1.
    "$WAVTOOL" gen "$work/in.wav" 48000:16:2 48000 || fail "wavtool gen"
    expect_ok --device j4n8 play "$work/in.wav" --fast --set GlobalTopo:2:param:mode=1 --device-out "$work/device.wav"
    expect_line "param mode GlobalTopo node 2: 1; $mode_takes"
    grep -q "underruns 0" "$work/out" || fail "underruns: $(cat "$work/out")"
    ! "$WAVTOOL" same "$work/in.wav" "$work/device.wav" 512 2>/dev/null || fail "virtual mode played the input unchanged"
    expect_ok --device j4n8 play "$work/in.wav" --fast --set GlobalTopo:2:param:mode=7 --device-out "$work/device7.wav"
    "$WAVTOOL" same "$work/device.wav" "$work/device7.wav" 0 || fail "mode 7 did not play the virtual speakers of mode 1"
    expect_ok --device j4n8 play "$work/in.wav" --fast --set GlobalTopo:2:param:mode=0 --device-out "$work/device.wav"
    "$WAVTOOL" same "$work/in.wav" "$work/device.wav" 512 || fail "the fold-down changed the input"
    expect_error '^tlvhost: --set GlobalTopo:2=1: not FILTER:NODE:PROPERTY\[:PARAM\]=VALUE$' \
        --device j4n8 play "$work/in.wav" --fast --set GlobalTopo:2=1
    [ "$rc" -eq 2 ] || fail "a malformed --set exited $rc, not 2"
    ;;
effects-7.1)
    # 7.1 through the J4N8 headset: an 8-channel file plays on its stereo setting. An impulse in the
    # back left channel (a tenth of full scale at frame 9600) reaches the device behind the two
    # limiters (512 frames): in fold-down mode as it is, in the left ear only; with the virtual
    # speakers in both ears, later than that, the far (right) ear after the near one.
    "$WAVTOOL" gen "$work/in.wav" 48000:16:8 48000 impulse:4@9600 || fail "wavtool gen"
    for mode in 0 1; do
        expect_ok --device j4n8 play "$work/in.wav" --fast --set GlobalTopo:2:param:mode=$mode --device-out "$work/device$mode.wav"
        expect_line "param mode GlobalTopo node 2: $mode; takes 0 fold-down, any other value virtual speakers"
        grep -q "at 48000:16:8;" "$work/out" || fail "mode $mode did not play 8 channels: $(cat "$work/out")"
        grep -q "underruns 0" "$work/out" || fail "mode $mode underruns: $(cat "$work/out")"
        "$WAVTOOL" peaks "$work/device$mode.wav" >"$work/peaks$mode" || fail "wavtool peaks"
        [ "$(wc -l <"$work/peaks$mode")" -eq 2 ] || fail "mode $mode: the device did not get two channels: $(cat "$work/peaks$mode")"
    done
    read -r _ foldLeftAt foldLeft <<<"$(sed -n 1p "$work/peaks0")"
    read -r _ _ foldRight <<<"$(sed -n 2p "$work/peaks0")"
    [ "$foldLeftAt" -eq 10112 ] && [ "$foldLeft" -eq 3276 ] && [ "$foldRight" -eq 0 ] ||
        fail "fold-down: $(tr '\n' ' ' <"$work/peaks0")"
    read -r _ leftAt left <<<"$(sed -n 1p "$work/peaks1")"
    read -r _ rightAt right <<<"$(sed -n 2p "$work/peaks1")"
    [ "${left#-}" -ge 300 ] && [ "${right#-}" -ge 300 ] && [ "$leftAt" -gt 10112 ] && [ "$rightAt" -gt "$leftAt" ] ||
        fail "virtual speakers: $(tr '\n' ' ' <"$work/peaks1")"
    ;;
topology-chips)
    for d in w2f3 w2f5 m5q2 m5q2-alt m5q2-ext m5q1 m5q1-alt m5q1-ext k7t4 k7t4-alt k9r2 j4n8; do
        expect_ok --device "$d" topology && same_as "chip-$d.txt"
    done
    ;;
play-chips)
    # The 8-channel pins of the processing streams on stereo settings: a stereo file plays on the
    # front pair, sample-exact behind the stream's limiter (the M5Q2 chips' engine pass is off
    # while the HAL parameter is 0; play-fold plays 7.1 on them). The K9R2 family's stream runs
    # the same limiter on the device's own channels.
    for d in m5q2 m5q2-alt m5q2-ext; do
        DELAY=256 play_exact 48000:16:2 0 --device "$d"
        grep -q " is stereo: it plays on the front pair of 48000:16:8, the other channels silent$" "$work/out" ||
            fail "$d: the stereo file did not play on the 8-channel pin's front pair: $(cat "$work/out")"
    done
    # The W2F3 and W2F5 speakers carry the driver's effect, which changes the samples: the eight
    # channels play without a gap; the stereo pins without the effect play exactly.
    "$WAVTOOL" gen "$work/in8.wav" 48000:16:8 48000 || fail "wavtool gen"
    for d in w2f3 w2f5; do
        expect_ok --device "$d" play "$work/in8.wav" --pin 0 --fast
        grep -q "underruns 0" "$work/out" || fail "$d underruns: $(cat "$work/out")"
    done
    for d in w2f3-headphones w2f5-headset; do
        play_exact 48000:16:2 0 --device "$d"
    done
    for d in m5q1 m5q1-alt m5q1-ext k9r2; do
        DELAY=256 play_exact 48000:16:2 0 --device "$d"
    done
    DELAY=256 play_exact 48000:24:2 0 --device k9r2
    for d in k7t4 k7t4-alt; do
        DELAY=256 play_exact 48000:16:2 0 --device "$d"
    done
    # J4N8: the surround unit's fold-down limiter, then the stream's.
    for format in 48000:16:2 48000:24:2; do
        DELAY=512 play_exact "$format" 0 --device j4n8
    done
    ;;
record-chips)
    for d in w2f3 w2f5 m5q2 m5q2-alt m5q2-ext m5q1 m5q1-alt m5q1-ext k7t4 k7t4-alt k9r2 j4n8; do
        expect_ok --device "$d" record "$work/rec.wav" --seconds 1 --signal ramp --fast --format 48000:16:1
        "$WAVTOOL" ramp "$work/rec.wav" || fail "the $d recording is not the model's ramp"
    done
    ;;
play-uac2)
    DELAY=256 play_exact 48000:16:2 0 --device uac2
    DELAY=256 play_exact 96000:16:2 0 --device uac2
    ;;
record-uac2)
    for format in 48000:16:1 96000:16:1; do
        expect_ok --device uac2 record "$work/rec.wav" --seconds 1 --signal ramp --fast --format "$format"
        "$WAVTOOL" ramp "$work/rec.wav" || fail "the $format recording is not the model's ramp"
    done
    ;;
refusals)
    expect_error '^tlvhost: the loader refused .*truncated-config.bin: .*wTotalLength' \
        --descriptors "$FIXTURES/truncated-config.bin" topology
    expect_error '^tlvhost: the driver refused the device: start failed with 0xC0000001 \(".*chip string' \
        --descriptors "$SETS/uac1-headset-sidetone-mixer.bin" --no-chip-string topology
    expect_error '^tlvhost: cannot read .*: no such file' --descriptors "$work/none.bin" topology
    expect_error '^tlvhost: unknown device "nope"' --device nope topology
    expect_error '^tlvhost: .*--descriptors.*\(tlvhost --help\)$' --device stereo --descriptors x.bin topology
    # Every command-line error exits 2, as the help says: a missing argument, an extra one, a
    # malformed format; the help also says that each run starts the device afresh.
    expect_error '^tlvhost: PROPERTY is required \(tlvhost --help\)$' get GlobalTopo 3
    [ "$rc" -eq 2 ] || fail "a missing argument exited $rc, not 2"
    expect_error '^tlvhost: The following argument was not expected: extra \(tlvhost --help\)$' get GlobalTopo 3 volume extra
    [ "$rc" -eq 2 ] || fail "an extra argument exited $rc, not 2"
    expect_error '^tlvhost: not a format: "48000:20:2"' record "$work/rec.wav" --seconds 1 --format 48000:20:2
    [ "$rc" -eq 2 ] || fail "a malformed format exited $rc, not 2"
    run --help
    grep -Eq "^ *2 +a command-line error" "$work/out" || fail "the help has no exit code 2: $(cat "$work/out")"
    grep -q "Each run starts the device afresh" "$work/out" || fail "the help does not say that each run starts afresh"
    grep -q "play --set applies settings to the stream of that run" "$work/out" || fail "the help does not say what play --set does"
    ;;
set-get)
    # The headphone volume (node 3, two channels) as the driver reads it back after the set.
    expect_ok set GlobalTopo 3 volume -6.5
    expect_line "volume GlobalTopo node 3 channel 0: -6.50 dB"
    expect_line "volume GlobalTopo node 3 channel 1: -6.50 dB"
    expect_ok set GlobalTopo 4 mute on --channel 0
    expect_line "mute GlobalTopo node 4 channel 0: 1"
    expect_ok get GlobalTopo mux mux
    expect_line "mux GlobalTopo node 0: 1"
    expect_ok set GlobalTopo 0 mux 2
    expect_line "mux GlobalTopo node 0: 2"
    expect_ok get GlobalTopo 2 jack
    grep -q "^jack 0: channels 0x3 .* connected yes$" "$work/out" || fail "jack: $(cat "$work/out")"
    # A level outside the node's range is refused with the range and leaves the node as it was;
    # a channel or an input it lacks the driver refuses.
    for level in -100 0.5; do
        expect_error "^tlvhost: volume $(printf %.2f "$level") dB is outside the range of GlobalTopo node 3: -60.00 to 0.00 dB\$" \
            set GlobalTopo 3 volume "$level" --channel 1
    done
    expect_ok get GlobalTopo 3 volume --channel 1
    expect_line "volume GlobalTopo node 3 channel 1: -10.00 dB"
    expect_ok set GlobalTopo 3 volume -60 --channel 1
    expect_line "volume GlobalTopo node 3 channel 1: -60.00 dB"
    expect_error 'not a value for volume: "loud"' set GlobalTopo 3 volume loud
    ;;
messages)
    # Refusals name the status and what the value takes (exit 1); usage errors exit 2 and name
    # what exists. EXIT|PATTERN|ARGUMENTS.
    nodes='its nodes: 0 mux, 1 volume, 2 mute, 3 volume, 4 mute, 5 sum$'
    while IFS='|' read -r code pattern args; do
        # shellcheck disable=SC2086
        expect_error "$pattern" $args
        [ "$rc" -eq "$code" ] || fail "tlvhost $args exited $rc, not $code"
    done <<TABLE
1|^tlvhost: the driver refused volume 0 on GlobalTopo node 3 channel 5: STATUS_INVALID_PARAMETER \(0xC000000D\); volume takes -60.00 to 0.00 dB in steps of 1.00 dB$|set GlobalTopo 3 volume 0 --channel 5
1|^tlvhost: the driver refused mute 1 on GlobalTopo node 4 channel 5: STATUS_INVALID_PARAMETER \(0xC000000D\); mute takes 0 or 1$|set GlobalTopo 4 mute 1 --channel 5
1|^tlvhost: the driver refused mux 7 on GlobalTopo node 0: STATUS_INVALID_PARAMETER \(0xC000000D\); mux takes an input pin: 1 2$|set GlobalTopo 0 mux 7
2|^tlvhost: no filter "Nope"; the device has GlobalTopo HPOut00Wave RecIn00Wave$|get Nope 3 volume
2|^tlvhost: filter GlobalTopo has no node "bass"; $nodes|get GlobalTopo bass bass
2|^tlvhost: filter GlobalTopo has no node 17; $nodes|get GlobalTopo 17 volume
2|^tlvhost: "volume" names nodes 1 3 of GlobalTopo; give the index$|get GlobalTopo volume volume
2|^tlvhost: node 4 of GlobalTopo is mute and has no volume$|get GlobalTopo 4 volume
2|^tlvhost: unknown property "gain" \(volume, mute, bass, treble, agc, mux, jack, effect, param\)$|get GlobalTopo 3 gain
2|^tlvhost: GlobalTopo node 2 has no parameter "gain"; it has mode distance-fl .* angle-lfe$|--device j4n8 get GlobalTopo 2 param --param gain
2|^tlvhost: --param applies to param \(an effect's parameter\), not to volume$|get GlobalTopo 3 volume --param 1
2|^tlvhost: --channel does not apply to param: it has no channels$|--device j4n8 get GlobalTopo 2 param --param 1 --channel 0
2|^tlvhost: --channel does not apply to mux: it has no channels$|get GlobalTopo 0 mux --channel 1
2|^tlvhost: not an index for --channel: "1x" \(decimal digits\)$|get GlobalTopo 3 volume --channel 1x
2|^tlvhost: jack: filter GlobalTopo has no pin 99 \(give the pin index, 0 to 4\)$|get GlobalTopo 99 jack
TABLE
    # Indexes are decimal, leading zeros allowed: parameter 016 is 16, channel 010 is 10 (the
    # driver refuses it: the node has two), node 03 is 3, render pin 00 is 0.
    expect_ok --device j4n8 get GlobalTopo 2 param --param 016
    expect_line "param angle-lfe GlobalTopo node 2: 15; takes any value; it has no effect (the low-frequency channel has no direction)"
    expect_error '^tlvhost: the driver refused to read volume of GlobalTopo node 3 channel 10: STATUS_INVALID_PARAMETER \(0xC000000D\)$' \
        get GlobalTopo 03 volume --channel 010
    expect_ok get GlobalTopo 03 volume --channel 01
    expect_line "volume GlobalTopo node 3 channel 1: -10.00 dB"
    "$WAVTOOL" gen "$work/in.wav" 48000:16:2 480 || fail "wavtool gen"
    expect_ok play "$work/in.wav" --pin 00 --fast
    # A parameter that changes nothing is set and says so.
    expect_ok --device j4n8 set GlobalTopo 2 param 45 --param angle-lfe
    expect_line "param angle-lfe GlobalTopo node 2: 45; takes any value; it has no effect (the low-frequency channel has no direction)"
    expect_line "param angle-lfe has no effect: the device plays the same for any value"
    # A render stream that cannot run (its endpoint's packets too small for any format): the pin
    # is missing and the reason the driver logged is told.
    expect_error '^tlvhost: the device has no render pin 0; the driver logged: CHalUAC10::BuildStreams: no format fits interface 2: endpoint 0x01 carries 8 bytes a packet at full speed, the smallest format needs 32; engine 1 has no wave subdevice$' \
        --descriptors "$FIXTURES/small-render-packet.bin" play "$work/in.wav" --fast
    [ "$rc" -eq 1 ] || fail "a missing pin exited $rc, not 1"
    ;;
play-16) play_exact 48000:16:2 0 --device stereo ;;
play-24) play_exact 48000:24:2 0 --device stereo ;;
play-every-device)
    play_exact 48000:16:8 0 --device 7.1
    grep -q "feedback corrections 0, " "$work/out" || fail "feedback at the nominal rate: $(cat "$work/out")"
    # 44.1 frames a packet: sizes of 44 and 45 are the nominal schedule, not corrections; the
    # driver takes one frame once as it settles on the device's feedback.
    play_exact 44100:16:2 0 --device 7.1
    grep -Eq "feedback corrections [01], " "$work/out" || fail "feedback at 44.1 kHz: $(cat "$work/out")"
    play_exact 48000:24:2 0 --descriptors "$SETS/uac1-headset-sidetone-mixer.bin"
    play_exact 16000:16:1 0 --descriptors "$SETS/uac1-two-functions-8ch.bin"
    play_exact 48000:16:8 1 --descriptors "$SETS/uac1-two-functions-8ch.bin"
    play_exact 48000:16:4 0 --descriptors "$SETS/uac1-highspeed-4ch-headset.bin"
    play_exact 44100:24:2 0 --descriptors "$SETS/uac1-spdif-io-type3.bin"
    play_exact 48000:16:1 0 --descriptors "$SETS/uac1-two-functions-chat-game.bin"
    play_exact 48000:16:2 1 --descriptors "$SETS/uac1-two-functions-chat-game.bin"
    ;;
play-errors)
    "$WAVTOOL" gen "$work/low.wav" 22050:16:2 100 || fail "wavtool gen"
    # The refusal lists the engine's formats, not the pin's range (which spans 44100:24:2 too).
    expect_error '^tlvhost: HPOut00Wave pin 0 does not take 22050:16:2 .*; it takes 44100:16:2 48000:16:2 48000:24:2$' \
        play "$work/low.wav" --fast
    "$WAVTOOL" gen "$work/whole.wav" 48000:16:2 4800 || fail "wavtool gen"
    head -c 9000 "$work/whole.wav" >"$work/cut.wav"
    expect_error 'cut.wav: the file ends early: its data chunk declares 19200 bytes, 8956 are there$' play "$work/cut.wav" --fast
    "$WAVTOOL" gen "$work/float.wav" 48000:32:2 100 float || fail "wavtool gen"
    expect_error 'unsupported WAV format' play "$work/float.wav" --fast
    expect_error '^tlvhost: cannot read .*missing.wav: no such file' play "$work/missing.wav" --fast
    expect_error 'has no render pin 3; 0 \(HPOut00Wave\)' play "$work/low.wav" --pin 3 --fast
    expect_error 'not a format: "48000:12:2"' play "$work/low.wav" --format 48000:12:2
    ;;
stream-losses)
    # A bus that drops every 50th isochronous packet: the summary names the packets, says audio was
    # lost and the exit code is 3; the same streams on a sound bus exit 0 with nothing lost. The
    # play runs on until the stream has drained (a frame never comes), one packet more or less.
    "$WAVTOOL" gen "$work/in.wav" 48000:16:2 24000 || fail "wavtool gen"
    expect_ok play "$work/in.wav" --fast
    grep -q "(late 0, dropped 0, not accessed 0, missed slots 0), .*underruns 0$" "$work/out" || fail "clean play: $(cat "$work/out")"
    run --drop-packets 50 play "$work/in.wav" --fast
    [ "$rc" -eq 3 ] || fail "play on a lossy bus exited $rc: $(cat "$work/out" "$work/err")"
    grep -Eq "^packets [0-9]+ \(late 0, dropped (9|10|11|12), not accessed 0, missed slots 0\)" "$work/out" || fail "play figures: $(cat "$work/out")"
    grep -Eq "^the device received [0-9]+ of the file's 24000 frames.*; frames lost (432|480|528), frames repeated 0$" "$work/out" ||
        fail "play reception: $(cat "$work/out")"
    expect_line "audio was lost on the way to the device"
    expect_ok record "$work/rec.wav" --seconds 0.5 --signal ramp --fast
    grep -q "^packets [0-9]* (late 0, dropped 0, not accessed 0, missed slots 0), overruns 0$" "$work/out" || fail "clean record: $(cat "$work/out")"
    run --drop-packets 50 record "$work/rec.wav" --seconds 0.5 --signal ramp --fast
    [ "$rc" -eq 3 ] || fail "record on a lossy bus exited $rc: $(cat "$work/out" "$work/err")"
    grep -Eq "^packets [0-9]+ \(late 0, dropped (9|10|11), not accessed 0, missed slots 0\), overruns 0$" "$work/out" || fail "record figures: $(cat "$work/out")"
    expect_line "the recording has gaps: audio was lost on the way from the device"
    run --help
    grep -Eq "^ *3 +a stream ran but lost audio" "$work/out" || fail "the exit codes are not in the usage text"
    ;;
devices)
    expect_ok devices
    [ "$(wc -l <"$work/out")" -ge 6 ] || fail "devices: $(cat "$work/out")"
    grep -q "^stereo	UAC 1.0 stereo headset" "$work/out" || fail "devices: $(cat "$work/out")"
    # Every ready-made device starts, also after others in the same run.
    ! grep -F "cannot start yet" "$work/out" || fail "a device that starts alone is said not to start"
    # Without its chip string the driver refuses the generic headsets: each line says why, the
    # chip headsets that need no string still start, and the list itself succeeds.
    expect_ok --no-chip-string devices
    expect_line "stereo	UAC 1.0 stereo headset: headphones, microphone and line in (full speed)	(cannot start yet: the driver refused the device: start failed with 0xC0000001 (\"CUsbAudioDevice::SelectHal: no chip string and no configured row\"))"
    grep -q "^7.1	.*	(cannot start yet: the driver refused the device: " "$work/out" || fail "7.1: $(cat "$work/out")"
    grep "^m5q1	" "$work/out" | grep -F "cannot start yet" && fail "m5q1 needs no chip string"
    [ "$(grep -c "^uac2	" "$work/out")" -eq 1 ] || fail "devices: $(cat "$work/out")"
    ;;
feedback)
    # The device's clock runs off the stream rate: its feedback moves the frames a packet carries,
    # and each whole frame gained or lost over the second is one correction (a UAC 1.0 10.14 and
    # a UAC 2.0 16.16 feedback endpoint); the stream stays sample-exact.
    while read -r device offset low high delay; do
        "$WAVTOOL" gen "$work/in.wav" 48000:16:2 48000 || fail "wavtool gen"
        expect_ok --device "$device" --clock-offset "$offset" play "$work/in.wav" --fast --device-out "$work/device.wav"
        n=$(sed -n 's/.*feedback corrections \([0-9]*\), .*/\1/p' "$work/out")
        [ -n "$n" ] && [ "$n" -ge "$low" ] && [ "$n" -le "$high" ] ||
            fail "$device at $offset Hz: corrections not in $low..$high: $(cat "$work/out")"
        grep -q "underruns 0$" "$work/out" || fail "$device at $offset Hz: $(cat "$work/out")"
        "$WAVTOOL" same "$work/in.wav" "$work/device.wav" "$delay" || fail "$device at $offset Hz: output differs"
    done <<'TABLE'
7.1 20 18 21 0
7.1 -20 18 21 0
uac2 0 0 0 256
uac2 20 18 21 256
uac2 -30 28 31 256
TABLE
    ;;
record-ramp)
    expect_ok --device stereo record "$work/rec.wav" --seconds 1 --signal ramp --fast
    expect_line "recorded 48000 frames (1.000 s) at 48000:16:1; CPU $(sed -n 's/.*CPU \([0-9.]*\) ms.*/\1/p' "$work/out") ms per second of audio"
    "$WAVTOOL" ramp "$work/rec.wav" || fail "the recording is not the model's ramp"
    expect_line "gaps 0, frames lost in the recording 0, frames repeated 0"
    expect_error 'unknown signal "noise"' record "$work/rec.wav" --seconds 1 --signal noise --fast
    ;;
asio-play)
    # A low-latency client through the ASIO interface, sample-exact on a UAC 1.0 and a UAC 2.0 set.
    "$WAVTOOL" gen "$work/in.wav" 48000:16:2 48000 || fail "wavtool gen"
    for device in asio uac2-asio; do
        for latency in 4 20; do
            expect_ok --device "$device" asio-play "$work/in.wav" --latency "$latency" --fast
            echo "$device $latency ms: $(tr '\n' ' ' <"$work/out")"
            grep -q "^the device received every frame exactly .*; frames lost 0, frames repeated 0$" "$work/out" ||
                fail "not exact: $(cat "$work/out")"
        done
    done
    grep -q "buffer 960 frames (20.0 ms)" "$work/out" || fail "latency: $(cat "$work/out")"
    # A file whose first sample is 0 is found at the device all the same.
    "$WAVTOOL" gen "$work/zero.wav" 48000:16:2 48000 zero-first || fail "wavtool gen"
    expect_ok --device asio asio-play "$work/zero.wav" --latency 4 --fast
    grep -q "^the device received every frame exactly" "$work/out" || fail "zero first: $(cat "$work/out")"
    # A file of one sounding frame and silence has no run of distinct frames to anchor on: it is
    # counted by position and nothing is lost.
    "$WAVTOOL" gen "$work/impulse.wav" 48000:16:2 4800 impulse:0@0 || fail "wavtool gen"
    expect_ok --device asio asio-play "$work/impulse.wav" --latency 4 --fast
    grep -q "^the file's frames cannot be told apart .*: counted by position; frames lost 0, frames repeated 0$" "$work/out" ||
        fail "impulse: $(cat "$work/out")"
    # Silence cannot be aligned: it is counted by the ring position, and says so; stalled it loses.
    "$WAVTOOL" gen "$work/silence.wav" 48000:16:2 24000 silence || fail "wavtool gen"
    expect_ok --device asio asio-play "$work/silence.wav" --latency 4 --fast
    grep -q "^the file's frames cannot be told apart .*; frames lost 0, frames repeated 0$" "$work/out" ||
        fail "silence: $(cat "$work/out")"
    run --device asio asio-play "$work/silence.wav" --latency 4 --fast --stall 30
    [ "$rc" -eq 3 ] || fail "a starved silent asio-play exited $rc: $(cat "$work/out" "$work/err")"
    grep -Eq "^the file's frames cannot be told apart .*; frames lost [1-9][0-9]*, frames repeated [1-9][0-9]*$" "$work/out" ||
        fail "silence stalled: $(cat "$work/out")"
    expect_error 'offers no ASIO interface' --device stereo asio-play "$work/in.wav" --fast
    "$WAVTOOL" gen "$work/in96.wav" 96000:16:2 960 || fail "wavtool gen"
    expect_error 'do not all run at 96000 Hz' --device asio asio-play "$work/in96.wav" --fast
    ;;
asio-play-starved)
    # A client stalled with 4 ms and 20 ms buffers, for less than the ring and for more (whole
    # wraps of the 40 ms ring): the device plays old ring data again and misses the file's frames
    # of the stall. The figures are those counted on the device's own stream, and the exit code
    # is 3; unstalled the same play loses nothing. A stall that outlasts the file (400 ms from
    # 200 ms into 500 ms) repeats ring data longer than the file had frames left to lose.
    "$WAVTOOL" gen "$work/in.wav" 48000:16:2 24000 || fail "wavtool gen"
    expect_ok --device asio asio-play "$work/in.wav" --latency 4 --fast
    grep -q "(late 0, missed 0), underruns 0 (repeated buffers 0)" "$work/out" || fail "clean: $(cat "$work/out")"
    # LATENCY:STALL:EXIT; 20 ms buffers and the writer's lead outlast a 30 ms stall.
    for run in 4:30:3 4:100:3 20:30:0 20:100:3 4:400:3; do
        IFS=: read -r latency stall code <<<"$run"
        run --device asio asio-play "$work/in.wav" --latency "$latency" --fast --stall "$stall" --device-out "$work/dev.wav"
        echo "$latency ms, stall $stall ms: $(tr '\n' ' ' <"$work/out")"
        [ "$rc" -eq "$code" ] || fail "asio-play with $latency ms buffers stalled $stall ms exited $rc: $(cat "$work/out" "$work/err")"
        figures=$(sed -n 's/.*; frames lost \([0-9]*\), frames repeated \([0-9]*\)$/\1 \2/p' "$work/out")
        # The test's own count, and wavtool counts (tlvhost's check run on the device's WAV).
        counted=$("$WAVTOOL" frames "$work/in.wav" "$work/dev.wav") || fail "wavtool frames"
        [ "$figures 0 0" = "$counted" ] || fail "tlvhost says lost/repeated $figures, the device's stream $counted"
        [ "$figures" = "$("$WAVTOOL" counts "$work/in.wav" "$work/dev.wav")" ] || fail "wavtool counts differs"
        if [ "$code" -eq 3 ]; then
            expect_line "audio was lost or repeated on the way to the device"
            case "$figures" in 0\ *|*\ 0) fail "a stall of $stall ms lost or repeated nothing: $figures" ;; esac
            read -r lost repeated <<<"$figures"
            if [ "$stall" -eq 400 ] && [ "$repeated" -le "$lost" ]; then
                fail "a stall past the file's end repeated $repeated frames and lost $lost"
            fi
        else
            [ "$figures" = "0 0" ] || fail "figures $figures for a run that exited 0"
        fi
    done
    ;;
asio-record)
    expect_ok --device asio asio-record "$work/rec.wav" --seconds 1 --signal ramp --fast
    grep -q "^recorded 48000 frames (1.000 s) at 48000 Hz through ASIO" "$work/out" || fail "$(cat "$work/out")"
    expect_line "gaps 0, frames lost in the recording 0, frames repeated 0"
    "$WAVTOOL" ramp "$work/rec.wav" || fail "the recording is not the model's ramp"
    # A reader stalled past the ring's 40 ms loses what the driver wrote over: the ramp shows the
    # gap and its frames, and the exit code is 3.
    run --device asio asio-record "$work/rec.wav" --seconds 1 --signal ramp --fast --stall 100
    [ "$rc" -eq 3 ] || fail "a stalled asio-record exited $rc: $(cat "$work/out" "$work/err")"
    line=$(grep "^gaps " "$work/out") || fail "no loss line: $(cat "$work/out")"
    echo "$line"
    case "$line" in "gaps 1, frames lost in the recording "[1-9]*", frames repeated 0") ;; *) fail "stall figures: $line" ;; esac
    lost=$(echo "$line" | sed 's/.*recording \([0-9]*\),.*/\1/')
    # 100 ms of the stall less the ring's frames the reader still found, within a transfer.
    [ "$lost" -ge 2400 ] && [ "$lost" -le 3200 ] || fail "lost $lost frames for a 100 ms stall with a 40 ms ring"
    ;;
reception-play)
    # Files whose frames can be told apart, on the devices: the ramp from (0, 0), a tone faded in
    # from silence, a distinct head and then a 37-frame period, silence, on every UAC 2.0 set, a
    # chip's folding 8-channel pin, mono files on mono pins and on both front channels, a bus that
    # drops packets; 32-bit files on 24-bit settings (exact after the cut), on the true 32-bit
    # setting and 8 channels folded onto it (the float chain: a difference line and its bound,
    # the test's count above the low 16 bits).
    # DEVICE|LAYOUT|FILES|SHIFT (of the test's count: a float path's low bits)|DIFFER (a difference line)
    while IFS='|' read -r device layout kinds shift differ; do
        for kind in $kinds; do
            [ -f "$work/$kind-$layout.wav" ] || "$WAVTOOL" gen "$work/$kind-$layout.wav" "$layout" "${layout%%:*}" "$kind" ||
                fail "wavtool gen"
            # shellcheck disable=SC2086
            run $device play "$work/$kind-$layout.wav" --fast --device-out "$work/device.wav"
            reception "$device $kind $layout" "$work/$kind-$layout.wav" "$work/device.wav" "$shift"
            case "$differ" in
            no) ! grep -q "frames differ" "$work/out" || fail "an exact path with a difference line: $(cat "$work/out")" ;;
            *) grep -Eq "^[1-9][0-9]* frames differ, at most [1-9][0-9]* LSB$" "$work/out" || fail "no difference line: $(cat "$work/out")" ;;
            esac
        done
    done <<TABLE
--device uac2|48000:16:2|ramp fade period:300:37 silence|0|no
--device uac2-asio|48000:16:2|ramp fade|0|no
--device uac2|48000:16:1|ramp fade|0|no
--descriptors $SETS/uac2-headset-two-clocks.bin|48000:16:1|ramp|0|no
--device uac2-32bit|48000:16:2|ramp fade|0|no
--device k7t4|48000:16:2|ramp fade|0|no
--device k7t4-alt|48000:16:2|ramp|0|no
--device w2f3|48000:16:2|ramp fade|0|no
--drop-packets 50 --device stereo|48000:16:2|ramp fade|0|no
--descriptors $SETS/uac2-headset-two-clocks.bin|48000:16:2|ramp fade silence|0|no
--descriptors $SETS/uac2-8ch-implicit-feedback.bin|48000:16:2|ramp fade|0|no
--descriptors $SETS/uac1-two-functions-chat-game.bin|48000:16:1|ramp fade|0|no
--descriptors $SETS/uac1-two-functions-8ch.bin|16000:16:1|ramp fade|0|no
--device uac2|48000:32:2|coarse fade|0|no
--descriptors $SETS/uac2-headset-two-clocks.bin|48000:32:2|coarse fade|0|no
--descriptors $SETS/uac2-headset-two-clocks.bin|48000:32:8|coarse|8|no
--device uac2-32bit|48000:32:2|coarse|16|yes
--device uac2-32bit|48000:32:8|coarse|16|yes
TABLE
    ;;
reception-asio-play)
    # asio-play of the same files on both ASIO headsets at 4 and 20 ms buffers, unstalled and
    # stalled 30 and 1000 ms (past the file's end: lost and repeated differ); the periodic file
    # counted through the ramp's run of the same stream.
    for kind in ramp fade period:300:37; do
        "$WAVTOOL" gen "$work/$kind.wav" 48000:16:2 24000 "$kind" || fail "wavtool gen"
    done
    differ=0
    for device in asio uac2-asio; do
        for latency in 4 20; do
            for stall in 0 30 1000; do
                for kind in ramp fade period:300:37; do
                    run --device "$device" asio-play "$work/$kind.wav" --latency "$latency" --fast --stall "$stall" \
                        --device-out "$work/$kind.out.wav"
                    if [ "$kind" = period:300:37 ]; then
                        reception "$device $latency ms stall $stall $kind" "$work/$kind.wav" "$work/$kind.out.wav" 0 \
                            "$work/ramp.wav" "$work/ramp.out.wav"
                    else
                        reception "$device $latency ms stall $stall $kind" "$work/$kind.wav" "$work/$kind.out.wav" 0
                    fi
                    read -r lost repeated _ <<<"$(tool_figures)"
                    [ "$lost" != "$repeated" ] && differ=$((differ + 1))
                done
            done
        done
    done
    [ "$differ" -gt 0 ] || fail "no run where lost and repeated differ"
    ;;
reception-asio-record)
    # asio-record of the microphone's ramp on both ASIO headsets at 4 and 20 ms buffers, the reader
    # stalled 30, 1000 and 1400 ms (beyond the 16-bit ramp's period): each step of the recording's
    # ramp is counted here as the frames it leaves out nearest the stall less the 40 ms ring.
    for device in asio uac2-asio; do
        for latency in 4 20; do
            for stall in 30 1000 1400; do
                run --device "$device" asio-record "$work/rec.wav" --seconds 1 --signal ramp --fast --latency "$latency" --stall "$stall"
                line=$(grep "^gaps " "$work/out") || fail "no loss line: $(cat "$work/out")"
                read -r gaps lost repeated <<<"$("$WAVTOOL" steps "$work/rec.wav" $((stall * 48 - 1920)))"
                echo "$device $latency ms stall $stall: $line; counted gaps $gaps lost $lost repeated $repeated"
                [ "$line" = "gaps $gaps, frames lost in the recording $lost, frames repeated $repeated" ] || fail "$line"
                if [ "$lost" -eq 0 ] && [ "$repeated" -eq 0 ]; then
                    [ "$rc" -eq 0 ] || fail "exit $rc for a recording without gaps"
                else
                    [ "$rc" -eq 3 ] || fail "exit $rc for a recording with gaps"
                fi
                [ "$stall" -le 40 ] || [ "$lost" -ge $((stall * 48 - 1920 - 1000)) ] || fail "lost $lost for a stall of $stall ms"
            done
        done
    done
    ;;
*) fail "unknown case $1" ;;
esac
