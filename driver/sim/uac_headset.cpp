/*
 * Plays a USB Audio Class headset, version 1.0 or 2.0, from its raw descriptors and a personality
 * that overrides defaults. The constructor walks the configuration once into alternates and
 * entities, then builds the control, clock, selector and terminal state that later requests read
 * and change. Control sorts a setup packet by type and recipient and hands it to a handler that
 * fills data or stalls. The streaming calls depend on the alternate setting chosen before them and
 * take their rate from the clock chain or the sampling frequency. One recursive mutex guards the
 * shared state, because locked methods call each other, and interrupt data goes to the bus after
 * it is released.
 */
#include "uac_headset.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace usbsim {

namespace {

// Values of bits 5 and 6 of bmRequestType, as Control extracts them.
constexpr UCHAR kTypeStandard = 0, kTypeClass = 1, kTypeVendor = 2;
// Values of the low five bits of bmRequestType.
constexpr UCHAR kRecipientDevice = 0, kRecipientInterface = 1, kRecipientEndpoint = 2;
// ResolveClock starts at depth 0, so eight selectors or multipliers can still lead to a source at
// depth 8.
constexpr int kClockDepth = 8; // clock selectors and multipliers followed at most

// Feature-unit control selectors.
constexpr UCHAR kVolume = 2, kBass = 3, kMid = 4, kTreble = 5, kGraphicEq = 6, kDelay = 8, kInputGain = 11,
                kInputGainPad = 12, kUnderflow = 14, kOverflow = 15;
// Terminal controls.
constexpr UCHAR kConnector = 2, kTerminalType = 8;

// Moves the sign bit of a size-byte value up to bit 31 and shifts back arithmetically. For size 2,
// 0xF600 becomes 0xF6000000 and then -0x0A00. Size 4 gives a shift of 0 and the value is only
// cast. The size must be at least 1, since a shift by 32 is undefined.
LONG SignExtend(ULONG v, int size) {
    int shift = 32 - 8 * size;
    return shift <= 0 ? static_cast<LONG>(v) : static_cast<LONG>(v << shift) >> shift;
}

// Gives the low bytes of the value, lowest first: Le(48000, 3) is 80 BB 00. Negative values are
// cast to ULONG by the callers and keep their two's complement bytes.
std::vector<UCHAR> Le(ULONG value, int size) {
    std::vector<UCHAR> out;
    PutLe(out, value, size);
    return out;
}

// A discrete rate (min == max), or a range in steps of res; a range without a step offers its ends.
bool RateIn(const std::vector<ControlRange>& ranges, ULONG rate) {
    for (const ControlRange& r : ranges) {
        // With 8000 to 48000 in steps of 8000, 32000 passes because 24000 is a multiple of 8000,
        // while 44100 leaves a remainder of 4100 and fails.
        ULONG lo = static_cast<ULONG>(r.min), hi = static_cast<ULONG>(r.max), res = static_cast<ULONG>(r.res);
        if (rate < lo || rate > hi) {
            // A later subrange may still hold the rate, so a miss here is not an answer yet.
            continue;
        }
        // A continuous range without a resolution takes every rate inside it.
        if (rate == lo || rate == hi || res == 0 || (rate - lo) % res == 0) {
            return true;
        }
    }
    // An empty list ends here too and refuses the rate.
    return false;
}

// Colour index and connection type of the jack a terminal type usually has.
ULONG DefaultJackInfo(USHORT type) {
    // Terminal types not matched below keep these two values.
    ULONG colour = 4;      // green
    ULONG connection = 1;  // 3.5 mm
    // The microphone types of the USB terminal type list.
    if (type >= 0x0201 && type <= 0x0206) {
        colour = 9; // pink
    } else if (type == 0x0603) {
        colour = 3; // blue
    } else if (type == 0x0605) {
        colour = 0;
        connection = 5; // optical
    }
    // The colour goes in from bit 12, the connection from bit 16, and bit 24 is set. A microphone
    // (0x0201) gives 0x9000 + 0x10000 + 0x1000000 = 0x01019000.
    return colour << 12 | connection << 16 | 1u << 24;
}

} // namespace

// Both members must be filled before Parse runs, because it reads the personality's clock ranges,
// terminals and unit memory along with the descriptors.
UacHeadset::UacHeadset(DescriptorSet set, Personality personality)
    : set_(std::move(set)), personality_(std::move(personality)) {
    Parse();
}

// The bus is kept as a plain pointer and must outlive its use here. While it is null, SendOn
// returns false and the streaming methods work with full-speed timing.
void UacHeadset::Attach(UsbBus* bus) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    bus_ = bus;
}

// No lock is needed, because the methods here only read set_ once the object is built. The same
// holds for the configuration below.
std::vector<UCHAR> UacHeadset::DeviceDescriptor() {
    return set_.device;
}

std::vector<UCHAR> UacHeadset::ConfigurationDescriptor() {
    return set_.configuration;
}

// Walks the configuration within its bytes and wTotalLength; a descriptor that does not fit ends
// the walk.
void UacHeadset::Parse() {
    // Works in two passes: the first collects alternates and entities in descriptor order, the
    // second derives the runtime state from the collected entities.
    const std::vector<UCHAR>& c = set_.configuration;
    size_t total = c.size();
    if (c.size() >= 4) {
        // wTotalLength can shorten the walk but not extend it past the bytes that exist.
        total = std::min<size_t>(total, GetLe(c.data() + 2, 2));
    }
    // Endpoint and class-specific descriptors belong to the interface descriptor before them.
    // Those that come before the first interface find a null pointer and are skipped.
    Alternate* alt = nullptr;
    bool audioControl = false, audioStreaming = false;
    // Starts behind the configuration descriptor, whose first byte is its length. An empty vector
    // or a length below 2 sets p to total, so the loop does not run.
    size_t p = !c.empty() && c[0] >= 2 ? c[0] : total;
    // A length below 2 must end the walk, since a zero length would leave p where it is and loop
    // forever.
    while (p + 2 <= total && c[p] >= 2 && p + c[p] <= total) {
        const UCHAR* d = c.data() + p;
        UCHAR len = d[0];
        // Bytes past the descriptor's own length read as 0, so a short descriptor leaves fields at
        // zero instead of taking bytes of the next one.
        auto at = [&](size_t i) -> UCHAR { return i < len ? d[i] : 0; };
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && len >= 9) {
            Alternate a;
            a.number = d[2];
            a.alternate = d[3];
            a.cls = d[5];
            a.subclass = d[6];
            a.protocol = d[7];
            // Protocol 0x20 marks an interface of UAC 2.0, whose descriptors place their fields
            // differently.
            a.uac2 = a.protocol == 0x20;
            alternates_.push_back(a);
            // Taken again after each push_back, since growth may move the elements.
            alt = &alternates_.back();
            // These flags stay in force until the next interface descriptor and decide how
            // class-specific descriptors are read. Class 1 is audio, with subclass 1 for control
            // and 2 for streaming.
            audioControl = a.cls == 1 && a.subclass == 1;
            audioStreaming = a.cls == 1 && a.subclass == 2;
            if (audioControl) {
                controlInterfaces_.insert(a.number);
            }
        } else if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= 7 && alt != nullptr) {
            EndpointInfo e;
            e.address = d[2];
            e.attributes = d[3];
            e.maxPacket = static_cast<USHORT>(GetLe(d + 4, 2));
            e.interval = d[6];
            // Only the 9-byte audio form of the endpoint descriptor has this byte; a 7-byte
            // descriptor yields 0.
            e.synchAddress = at(8);
            alt->endpoints.push_back(e);
        } else if (d[1] == uac::kCsInterface && len >= 3 && alt != nullptr) {
            if (audioControl) {
                Entity e;
                e.interfaceNumber = alt->number;
                e.uac2 = alt->uac2;
                // The entity keeps its whole descriptor, and later code reads fields from it by
                // offset, such as the id at byte 3.
                e.d.assign(d, d + len);
                // The header has part of its version number at byte 3 where other entities have
                // their id, so keeping it could make FindEntity return it by mistake.
                if (e.Subtype() != uac::kHeader) {
                    entities_.push_back(std::move(e));
                }
            } else if (audioStreaming && d[2] == uac::kAsGeneral) {
                // The id of the terminal this stream is tied to; StreamRate follows it to the
                // clock in UAC 2.0.
                alt->terminalLink = at(3);
                if (alt->uac2) {
                    // UAC 2.0 puts the format type and channel count in this general descriptor,
                    // while UAC 1.0 has both in the format type descriptor handled below.
                    alt->formatType = at(5);
                    alt->channels = at(10);
                }
            } else if (audioStreaming && d[2] == uac::kFormatType) {
                alt->formatType = at(3);
                if (alt->uac2) {
                    alt->subframe = at(4);
                    alt->bits = at(5);
                } else {
                    alt->channels = at(4);
                    alt->subframe = at(5);
                    alt->bits = at(6);
                    UCHAR count = at(7);
                    // A count of 0 means a continuous range: the lowest and highest rate follow, 3
                    // bytes each, which needs 14 bytes in all. The step of 1 admits each whole
                    // rate between them.
                    if (count == 0 && len >= 14) {
                        alt->rates.push_back({static_cast<LONG>(GetLe(d + 8, 3)), static_cast<LONG>(GetLe(d + 11, 3)), 1});
                    }
                    // The descriptor's length limits the count it claims. With 14 bytes and a
                    // count of 3, the rates at bytes 8 and 11 are read and the third, which would
                    // end at byte 17, is dropped.
                    for (UCHAR i = 0; i < count && 8 + 3 * (i + 1) <= len; ++i) {
                        LONG rate = static_cast<LONG>(GetLe(d + 8 + 3 * i, 3));
                        // Equal ends make this a discrete rate for RateIn.
                        alt->rates.push_back({rate, rate, 0});
                    }
                }
            }
        }
        // Descriptors not recognised above are stepped over by their length.
        p += len;
    }

    for (const Entity& e : entities_) {
        // Ids are unique within one audio-control interface only, so the state maps use the
        // interface number as part of the key.
        std::pair<UCHAR, UCHAR> key{e.interfaceNumber, e.At(3)};
        UCHAR sub = e.Subtype();
        if (sub == uac::kFeatureUnit) {
            AddFeatureControls(e);
        } else if (sub == uac::kSelectorUnit || (e.uac2 && sub == uac::kClockSelector)) {
            // Selector inputs count from 1, so a fresh selector points to its first input.
            selections_[key] = 1;
        } else if (e.uac2 && sub == uac::kClockSource) {
            Clock clock;
            // The low two bits describe the frequency control; 3 means the host may both read and
            // set it.
            clock.programmable = (e.At(5) & 0x03) == 0x03;
            // Ranges from the personality win, whether or not the clock is programmable.
            auto ranges = personality_.clockRanges.find(e.At(3));
            if (ranges != personality_.clockRanges.end()) {
                clock.ranges = ranges->second;
            } else if (clock.programmable) {
                clock.ranges = {{44100, 44100, 0}, {48000, 48000, 0}, {96000, 96000, 0}};
            } else {
                clock.ranges = {{48000, 48000, 0}};
            }
            // Starts at 48000 if the ranges allow it or there are none, otherwise at the low end
            // of the first range: a clock with only 44100 starts at 44100.
            clock.rate = clock.ranges.empty() || RateIn(clock.ranges, 48000)
                             ? 48000
                             : static_cast<ULONG>(clock.ranges.front().min);
            clock.valid = personality_.invalidClocks.count(e.At(3)) == 0;
            clocks_[key] = clock;
        } else if (sub == uac::kInputTerminal || sub == uac::kOutputTerminal) {
            auto setup = personality_.terminals.find(e.At(3));
            if (setup != personality_.terminals.end()) {
                terminals_[key] = setup->second;
                // A terminal set up by the personality is taken as it is and gets no default jack.
                continue;
            }
            TerminalSetup t;
            USHORT type = static_cast<USHORT>(e.At(4) | e.At(5) << 8);
            // Types 0x01xx are USB streaming terminals, the host's side of the audio, and have no
            // jack.
            if ((type & 0xFF00) != 0x0100) {
                // An output terminal's descriptor has no channel count, so its jack is taken as
                // stereo.
                ULONG mask = 0x3;
                if (sub == uac::kInputTerminal) {
                    // The channel count is at byte 8 in UAC 2.0, because a clock id comes before
                    // it, and at byte 7 in UAC 1.0. The channel configuration follows, with 4 and
                    // 2 bytes.
                    UCHAR channels = e.At(e.uac2 ? 8 : 7);
                    ULONG config = 0;
                    if (e.uac2 && e.d.size() >= 13) {
                        config = GetLe(e.d.data() + 9, 4);
                    } else if (!e.uac2 && e.d.size() >= 10) {
                        config = GetLe(e.d.data() + 8, 2);
                    }
                    // Without a channel configuration the lowest bits stand for the channels: 2
                    // channels give (1 << 2) - 1 = 3. The case for 32 and more avoids shifting a
                    // 32-bit value by its full width.
                    mask = config != 0 ? config : (channels >= 32 ? 0xFFFFFFFF : (1u << channels) - 1);
                }
                t.jacks.push_back({mask, DefaultJackInfo(type)});
            }
            terminals_[key] = t;
        }
    }
}

// Begins with an on/off range of 0 to 1 and widens it for the selectors that carry levels.
// Selectors not listed, such as mute, keep that range and the defaults of ControlState.
UacHeadset::ControlState UacHeadset::DefaultControl(UCHAR selector, bool uac2) const {
    ControlState c;
    c.ranges = {{0, 1, 1}};
    switch (selector) {
    case kVolume:
        c.size = 2;
        c.isSigned = true;
        c.ranges = {{-0x3C00, 0, 0x100}}; // -60 dB to 0 dB in 1 dB steps
        // Volume counts in 1/256 dB, so -0x0A00 (-2560) is -10 dB.
        c.cur = -0x0A00;
        break;
    case kBass:
    case kMid:
    case kTreble:
        c.isSigned = true;
        // Tone controls count in quarter decibels: 48 / 4 = 12 dB, and a step of 4 is 1 dB.
        c.ranges = {{-48, 48, 4}}; // +-12 dB in 1 dB steps
        break;
    case kDelay:
        // The delay value is 4 bytes wide in UAC 2.0 and 2 bytes in UAC 1.0.
        c.size = uac2 ? 4 : 2;
        c.ranges = {{0, 0x7FFF, 1}};
        break;
    case kInputGain:
    case kInputGainPad:
        c.size = 2;
        c.isSigned = true;
        // In 1/256 dB this runs from -24 dB to +24 dB in steps of 1 dB.
        c.ranges = {{-0x1800, 0x1800, 0x100}};
        break;
    case kUnderflow:
    case kOverflow:
        // Underflow and overflow are conditions the device reports, so a SET_CUR on them stalls.
        c.writable = false;
        break;
    default:
        break;
    }
    return c;
}

// Creates one entry in controls_ for each selector and channel that the unit's bitmaps announce.
// FeatureUnit stalls for a key that has no entry, so this decides which controls the host can
// reach. Channel 0 is the master channel.
void UacHeadset::AddFeatureControls(const Entity& e) {
    UCHAR id = e.At(3);
    auto add = [&](UCHAR selector, UCHAR channel, bool readable, bool writable, bool vendor) {
        ControlState c = vendor ? ControlState{} : DefaultControl(selector, e.uac2);
        if (vendor) {
            // Vendor controls declare no width, so ValueControl derives it from each request.
            c.flexible = true;
            c.ranges = {{0, 0xFFFF, 1}};
        }
        // The bitmap can take access away but not add it: an underflow control stays read-only
        // even if its bits claim it is writable.
        c.readable = c.readable && readable;
        c.writable = c.writable && writable;
        auto custom = personality_.ranges.find({id, selector});
        if (custom != personality_.ranges.end()) {
            c.ranges = custom->second;
            if (!c.ranges.empty()) {
                // The start value must fit the custom range: with a range of -0x0800 to 0, the
                // default volume of -0x0A00 becomes -0x0800. The inner max keeps the upper bound
                // from falling below the lower one, which std::clamp does not permit.
                c.cur = std::clamp(c.cur, c.ranges[0].min, std::max(c.ranges[0].min, c.ranges[0].max));
            }
            if (vendor) { // a vendor level (a soft volume) is signed like the standard ones
                c.isSigned = std::any_of(c.ranges.begin(), c.ranges.end(), [](const ControlRange& r) { return r.min < 0; });
            }
        }
        controls_[{e.interfaceNumber, id, selector, channel}] = c;
    };
    size_t len = e.d.size();
    if (!e.uac2) {
        size_t n = e.At(5);
        // Channel bitmaps start at byte 6 with n bytes each, and a string index follows the last.
        // With n = 1 and 9 bytes, the master is at byte 6, channel 1 at byte 7 and the string
        // index at byte 8. An n of 0 would never reach the end, so it is excluded.
        for (size_t k = 0; n != 0 && 7 + (k + 1) * n <= len; ++k) {
            // Wider bitmaps are read in their first two bytes only, which cover selectors 1 to 16.
            ULONG bitmap = GetLe(e.d.data() + 6 + k * n, static_cast<int>(std::min<size_t>(n, 2)));
            for (UCHAR bit = 0; bit < 16; ++bit) {
                // Bit 0 stands for selector 1. The graphic equalizer is left out because its data
                // is a set of bands and does not fit a single current value.
                if ((bitmap >> bit & 1) && bit + 1 != kGraphicEq) {
                    add(static_cast<UCHAR>(bit + 1), static_cast<UCHAR>(k), true, true, false);
                }
            }
        }
    } else {
        // Five bytes precede the 4-byte bitmaps and a string index follows them. A length of 18
        // gives (18 - 6) / 4 = 3 bitmaps: master and two channels. The check for 6 keeps the
        // unsigned subtraction from wrapping.
        for (size_t k = 0; len >= 6 && k < (len - 6) / 4; ++k) {
            ULONG bitmap = GetLe(e.d.data() + 5 + 4 * k, 4);
            for (UCHAR s = 1; s <= 15; ++s) {
                // Each selector has two bits, the low one for reading and the high one for
                // writing. Volume, selector 2, is in bits 2 and 3, so a bitmap of 0x0F makes mute
                // and volume both readable and writable.
                ULONG pair = bitmap >> (2 * (s - 1)) & 3;
                if (pair != 0 && s != kGraphicEq) {
                    add(s, static_cast<UCHAR>(k), pair & 1, pair & 2, false);
                }
            }
        }
    }
    // Vendor controls (UAC 1.0, 16-bit bitmaps when the table's control size is 2) and extended
    // controls (UAC 2.0, bit pairs in 32-bit bitmaps) described by the unit's memory.
    auto memory = personality_.unitMemory.find(id);
    // A unit without memory has just the standard controls added above.
    if (memory == personality_.unitMemory.end()) {
        return;
    }
    const std::vector<UCHAR>& m = memory->second;
    if (!e.uac2) {
        if (m.size() < 21 || m[18] != 2) {
            return;
        }
        // Two bytes per channel from byte 19, master first. A table of 23 bytes describes the
        // master and channel 1; a leftover odd byte is ignored.
        for (size_t k = 0; 19 + 2 * (k + 1) <= m.size(); ++k) {
            ULONG bitmap = GetLe(m.data() + 19 + 2 * k, 2);
            for (UCHAR n = 1; n <= 16; ++n) {
                if (bitmap >> (n - 1) & 1) {
                    // Setting the top bit keeps vendor selectors apart from the standard ones,
                    // which are at most 16 here: n = 1 becomes 0x81 and n = 16 becomes 0x90.
                    add(static_cast<UCHAR>(0x80 | n), static_cast<UCHAR>(k), true, true, true);
                }
            }
        }
    } else {
        // The bitmaps begin at byte 18 here, with 16 bit pairs of the same read and write meaning
        // as the standard ones.
        for (size_t k = 0; 18 + 4 * (k + 1) <= m.size(); ++k) {
            ULONG bitmap = GetLe(m.data() + 18 + 4 * k, 4);
            for (UCHAR n = 1; n <= 16; ++n) {
                ULONG pair = bitmap >> (2 * (n - 1)) & 3;
                if (pair != 0) {
                    add(static_cast<UCHAR>(0x80 | n), static_cast<UCHAR>(k), pair & 1, pair & 2, true);
                }
            }
        }
    }
}

// Looks for the id within one interface, as requests from the host name both. The pointer stays
// good because entities_ does not change after Parse; null means there is no such entity.
const UacHeadset::Entity* UacHeadset::FindEntity(UCHAR interfaceNumber, UCHAR id) const {
    for (const Entity& e : entities_) {
        if (e.interfaceNumber == interfaceNumber && e.At(3) == id) {
            return &e;
        }
    }
    return nullptr;
}

// Takes the first entity with this id in descriptor order, on whichever interface. The test-side
// methods use it, as they are given an id alone.
const UacHeadset::Entity* UacHeadset::FindEntity(UCHAR id) const {
    for (const Entity& e : entities_) {
        if (e.At(3) == id) {
            return &e;
        }
    }
    return nullptr;
}

// Parse makes an entry for each terminal, so this finds an existing one. Called with another kind
// of entity, the lookup would add an empty entry.
TerminalSetup& UacHeadset::TerminalOf(const Entity& e) {
    return terminals_[{e.interfaceNumber, e.At(3)}];
}

// Finds the endpoint among the alternates that are selected now. An endpoint listed only in
// alternate 1 gives null until the host selects that setting. When null is returned, info is left
// untouched.
const UacHeadset::Alternate* UacHeadset::CurrentAlternateOf(UCHAR endpoint, const EndpointInfo** info) const {
    for (const Alternate& a : alternates_) {
        auto current = currentAlternate_.find(a.number);
        // An interface the host has not set counts as being at alternate 0.
        if ((current == currentAlternate_.end() ? 0 : current->second) != a.alternate) {
            continue;
        }
        for (const EndpointInfo& e : a.endpoints) {
            if (e.address == endpoint) {
                if (info != nullptr) {
                    *info = &e;
                }
                return &a;
            }
        }
    }
    return nullptr;
}

// Decides whether an isochronous IN endpoint carries rate feedback instead of audio; IsochIn
// relies on it to choose what to send.
bool UacHeadset::IsFeedback(const Alternate& alt, const EndpointInfo& ep) const {
    if (!USB_ENDPOINT_DIRECTION_IN(ep.address) || (ep.attributes & 3) != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
        return false;
    }
    // Bits 4 and 5 give the usage: 0 is data, 1 is feedback, 2 is data that also serves as
    // implicit feedback.
    UCHAR usage = ep.attributes >> 4 & 3;
    if (usage == 1) {
        return true;
    }
    // Without an explicit mark, the endpoint is feedback if an isochronous OUT endpoint of the
    // same alternate names it as its synch address. With usage 0, the presence of such an OUT
    // endpoint is enough.
    for (const EndpointInfo& other : alt.endpoints) {
        if (!USB_ENDPOINT_DIRECTION_IN(other.address) && (other.attributes & 3) == USB_ENDPOINT_TYPE_ISOCHRONOUS &&
            (other.synchAddress == ep.address || usage == 0)) {
            return true;
        }
    }
    return false;
}

// Follows clock ids from a terminal through selectors and multipliers until a clock source gives
// its rate. Nothing is returned for an unknown id, an invalid selector input or another kind of
// entity.
std::optional<ULONG> UacHeadset::ResolveClock(UCHAR interfaceNumber, UCHAR id, int depth,
                                              std::set<UCHAR>& seen) const {
    // An id met a second time means the chain loops, such as a selector whose input is a
    // multiplier fed by that selector.
    if (depth > kClockDepth || !seen.insert(id).second) {
        return std::nullopt;
    }
    const Entity* e = FindEntity(interfaceNumber, id);
    if (e == nullptr) {
        return std::nullopt;
    }
    switch (e->Subtype()) {
    case uac::kClockSource: {
        auto it = clocks_.find({interfaceNumber, id});
        return it == clocks_.end() ? std::nullopt : std::optional<ULONG>(it->second.rate);
    }
    case uac::kClockSelector: {
        auto it = selections_.find({interfaceNumber, id});
        UCHAR pick = it == selections_.end() ? 1 : it->second;
        // Inputs count from 1 and their ids start at byte 5, so input 2 is read at byte 6. The
        // input must lie within the declared count and also within the descriptor's bytes.
        if (pick == 0 || pick > e->At(4) || 4u + pick >= e->d.size()) {
            return std::nullopt;
        }
        return ResolveClock(interfaceNumber, e->At(4 + pick), depth + 1, seen);
    }
    case uac::kClockMultiplier:
        // The rate passes through unchanged, which matches the 1/1 ratio that ClockEntity reports.
        return ResolveClock(interfaceNumber, e->At(4), depth + 1, seen);
    default:
        return std::nullopt;
    }
}

// Gives the rate an endpoint runs at, from the clock chain in UAC 2.0 and from the endpoint itself
// in UAC 1.0. If nothing supplies a rate, 48000 is the answer.
ULONG UacHeadset::StreamRate(UCHAR endpoint) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Alternate* alt = CurrentAlternateOf(endpoint);
    if (alt == nullptr) {
        // With no selected alternate holding the endpoint, the first one that lists it is used, so
        // a rate can be told before streaming starts.
        for (const Alternate& a : alternates_) {
            for (const EndpointInfo& e : a.endpoints) {
                if (e.address == endpoint && alt == nullptr) {
                    alt = &a;
                }
            }
        }
    }
    if (alt == nullptr) {
        return 48000;
    }
    if (alt->uac2) {
        // The stream names its terminal by id alone, so each audio-control interface is tried
        // until one has that terminal with a clock that resolves.
        for (UCHAR ac : controlInterfaces_) {
            const Entity* t = FindEntity(ac, alt->terminalLink);
            if (t == nullptr || (t->Subtype() != uac::kInputTerminal && t->Subtype() != uac::kOutputTerminal)) {
                continue;
            }
            std::set<UCHAR> seen;
            // The clock id is at byte 7 of an input terminal and at byte 8 of an output terminal,
            // whose byte 7 holds its source.
            UCHAR clock = t->At(t->Subtype() == uac::kInputTerminal ? 7 : 8);
            if (auto rate = ResolveClock(ac, clock, 0, seen)) {
                return *rate;
            }
        }
        return 48000;
    }
    // In UAC 1.0 a frequency the host has set comes before the first rate of the format.
    auto set = samplingFrequency_.find(endpoint);
    if (set != samplingFrequency_.end()) {
        return set->second;
    }
    return alt->rates.empty() ? 48000 : static_cast<ULONG>(alt->rates.front().min);
}

std::optional<UCHAR> UacHeadset::InterruptEndpoint(UCHAR cls) const {
    for (const Alternate& a : alternates_) {
        // Class 1 covers both audio control and audio streaming, so for it just the control
        // interfaces count. Other classes, such as 3 for HID, are matched directly.
        bool wanted = cls == 1 ? controlInterfaces_.count(a.number) != 0 : a.cls == cls;
        if (!wanted) {
            continue;
        }
        // The alternate setting in use plays no part here; the first interrupt IN endpoint in
        // descriptor order is taken.
        for (const EndpointInfo& e : a.endpoints) {
            if (USB_ENDPOINT_DIRECTION_IN(e.address) && (e.attributes & 3) == USB_ENDPOINT_TYPE_INTERRUPT) {
                return e.address;
            }
        }
    }
    return std::nullopt;
}

// Returns false without a bus or an endpoint. True means the bytes were handed to the bus and says
// nothing of their delivery.
bool UacHeadset::SendOn(std::optional<UCHAR> endpoint, std::vector<UCHAR> bytes) {
    UsbBus* bus;
    {
        // The lock covers just the copy of the pointer, so the bus is not called under it. This
        // works as long as callers have ended their own guard first, since the mutex is recursive
        // and would stay held.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        bus = bus_;
    }
    if (bus == nullptr || !endpoint) {
        return false;
    }
    bus->SendInterruptData(*endpoint, std::move(bytes));
    return true;
}

// Requests.

USBD_STATUS UacHeadset::Control(const SetupPacket& s, std::vector<UCHAR>& data) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The personality's hook sees each request first and may answer it outright; without an answer
    // normal handling goes on. It runs with the lock held, and a request it answers is not
    // recorded among the vendor requests.
    if (personality_.hook) {
        if (auto answer = personality_.hook(s, data)) {
            return *answer;
        }
    }
    bool in = (s.bmRequestType & 0x80) != 0;
    // For IN requests data is the reply and starts empty; for OUT requests it holds the bytes the
    // host sent.
    if (in) {
        data.clear();
    }
    UCHAR type = s.bmRequestType >> 5 & 3;
    UCHAR recipient = s.bmRequestType & 0x1F;
    // The low byte of wIndex names the interface. For entity requests the high byte holds the
    // entity id.
    UCHAR interfaceNumber = static_cast<UCHAR>(s.wIndex);
    bool hid = std::any_of(alternates_.begin(), alternates_.end(),
                           [&](const Alternate& a) { return a.number == interfaceNumber && a.cls == 3; });
    if (type == kTypeStandard) {
        // GET_DESCRIPTOR to a HID interface asks for the report or HID descriptor, which Standard
        // does not serve.
        if (recipient == kRecipientInterface && hid && s.bRequest == 6) {
            return Hid(s, data);
        }
        return Standard(s, data);
    }
    if (type == kTypeClass) {
        if (recipient == kRecipientInterface) {
            if (hid) {
                return Hid(s, data);
            }
            if (controlInterfaces_.count(interfaceNumber) != 0) {
                return EntityRequest(s, false, data);
            }
            return StreamingInterfaceRequest(s, data);
        }
        if (recipient == kRecipientEndpoint) {
            return EndpointRequest(s, data);
        }
        return USBD_STATUS_STALL_PID;
    }
    if (type == kTypeVendor) {
        // The request is recorded and shown to the hook before it is handled, so requests that end
        // in a stall appear as well.
        vendorRequests_.push_back(s);
        if (vendorHook_) {
            vendorHook_(s);
        }
        // An exact match with a personality register comes before the entities. Without one, a
        // vendor request to an audio-control interface is treated as an entity request.
        if (auto answer = VendorRegisterRequest(s, data)) {
            return *answer;
        }
        if (recipient == kRecipientInterface && controlInterfaces_.count(interfaceNumber) != 0) {
            return EntityRequest(s, true, data);
        }
    }
    return USBD_STATUS_STALL_PID;
}

USBD_STATUS UacHeadset::Standard(const SetupPacket& s, std::vector<UCHAR>& data) {
    UCHAR recipient = s.bmRequestType & 0x1F;
    bool in = (s.bmRequestType & 0x80) != 0;
    switch (s.bRequest) {
    case 0: // GET_STATUS
        if (!in) {
            return USBD_STATUS_STALL_PID;
        }
        // Two zero bytes report that no status bit is set.
        data = {0, 0};
        return USBD_STATUS_SUCCESS;
    case 1: // CLEAR_FEATURE
    case 3: // SET_FEATURE
        // Features are accepted but not stored, so GET_STATUS still answers zero.
        return in ? USBD_STATUS_STALL_PID : USBD_STATUS_SUCCESS;
    case 6: // GET_DESCRIPTOR
        if (in && recipient == kRecipientDevice && s.wValue >> 8 == USB_STRING_DESCRIPTOR_TYPE) {
            return StringDescriptor(static_cast<UCHAR>(s.wValue), s.wIndex, data);
        }
        return USBD_STATUS_STALL_PID;
    case 8: // GET_CONFIGURATION
        if (!in) {
            return USBD_STATUS_STALL_PID;
        }
        data = {configuration_};
        return USBD_STATUS_SUCCESS;
    case 9: // SET_CONFIGURATION
        // Apart from 0, which unconfigures the device, the value must equal byte 5 of the
        // configuration descriptor, its bConfigurationValue.
        if (in || (s.wValue != 0 && set_.configuration.size() >= 6 && s.wValue != set_.configuration[5])) {
            return USBD_STATUS_STALL_PID;
        }
        configuration_ = static_cast<UCHAR>(s.wValue);
        // Selecting a configuration puts its interfaces back to alternate 0, which is what a
        // missing entry means.
        currentAlternate_.clear();
        return USBD_STATUS_SUCCESS;
    case 10: // GET_INTERFACE
        if (!in || recipient != kRecipientInterface) {
            return USBD_STATUS_STALL_PID;
        }
        data = {CurrentAlternateSetting(static_cast<UCHAR>(s.wIndex))};
        return USBD_STATUS_SUCCESS;
    case 11: { // SET_INTERFACE
        UCHAR number = static_cast<UCHAR>(s.wIndex), alternate = static_cast<UCHAR>(s.wValue);
        // The exact pair of interface and alternate must have been parsed, so the host cannot
        // select a setting the descriptors lack.
        bool exists = std::any_of(alternates_.begin(), alternates_.end(), [&](const Alternate& a) {
            return a.number == number && a.alternate == alternate;
        });
        if (in || !exists) {
            return USBD_STATUS_STALL_PID;
        }
        AlternateSetting(number, alternate);
        return USBD_STATUS_SUCCESS;
    }
    default:
        return USBD_STATUS_STALL_PID;
    }
}

// Tries the sources in order: language list, stalls, raw bytes, personality strings, the chip
// string and last the three strings named by the device descriptor. The first match wins.
USBD_STATUS UacHeadset::StringDescriptor(UCHAR index, USHORT language, std::vector<UCHAR>& data) {
    const std::vector<USHORT>& languages = personality_.languages;
    if (index == 0) {
        // Index 0 is not text but the list of language ids, two bytes each after the two-byte
        // header. It is answered whatever language was asked for.
        data = {static_cast<UCHAR>(2 + 2 * languages.size()), USB_STRING_DESCRIPTOR_TYPE};
        for (USHORT l : languages) {
            PutLe(data, l, 2);
        }
        return USBD_STATUS_SUCCESS;
    }
    if (std::find(languages.begin(), languages.end(), language) == languages.end() ||
        personality_.stalledStrings.count(index) != 0) {
        return USBD_STATUS_STALL_PID;
    }
    if (auto raw = personality_.rawStrings.find(index); raw != personality_.rawStrings.end()) {
        // Raw strings go out byte for byte, header included, so they can hold any length or type
        // byte.
        data = raw->second;
        return USBD_STATUS_SUCCESS;
    }
    std::u16string text;
    if (auto it = personality_.strings.find(index); it != personality_.strings.end()) {
        text = it->second;
    } else if (index == kChipStringIndex && personality_.chipString) {
        text = *personality_.chipString;
    } else if (set_.device.size() >= 18 && index == set_.device[14]) {
        // Bytes 14, 15 and 16 of the device descriptor hold the manufacturer, product and serial
        // number indexes. An index of 0 there means no string and cannot match, as index 0 was
        // answered above.
        text = u"Generic";
    } else if (set_.device.size() >= 18 && index == set_.device[15]) {
        text = u"USB Audio Device";
    } else if (set_.device.size() >= 18 && index == set_.device[16]) {
        text = u"0001";
    } else {
        return USBD_STATUS_STALL_PID;
    }
    // 126 units take 2 + 2 * 126 = 254 bytes; 127 would need 256 and wrap the length byte to 0.
    text.resize(std::min<size_t>(text.size(), 126)); // bLength is one byte
    data = {static_cast<UCHAR>(2 + 2 * text.size()), USB_STRING_DESCRIPTOR_TYPE};
    for (char16_t ch : text) {
        PutLe(data, ch, 2);
    }
    return USBD_STATUS_SUCCESS;
}

// Serves the two HID descriptors for standard requests, and reports, idle rate and protocol for
// class requests.
USBD_STATUS UacHeadset::Hid(const SetupPacket& s, std::vector<UCHAR>& data) {
    UCHAR interfaceNumber = static_cast<UCHAR>(s.wIndex);
    bool in = (s.bmRequestType & 0x80) != 0;
    // The high byte of wValue is the descriptor or report type and the low byte is the report id.
    UCHAR type = s.wValue >> 8, id = static_cast<UCHAR>(s.wValue);
    if ((s.bmRequestType >> 5 & 3) == kTypeStandard) {
        if (!in || s.bRequest != 6) {
            return USBD_STATUS_STALL_PID;
        }
        if (type == 0x22) {
            data = personality_.hidReportDescriptor;
            if (data.empty()) {
                // Vendor page; one 8-byte input, output and feature report.
                data = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                        0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x09, 0x02, 0x91, 0x02, 0x09, 0x03, 0xB1, 0x02, 0xC0};
            }
            return USBD_STATUS_SUCCESS;
        }
        if (type == 0x21) {
            // The HID descriptor that follows the interface in the configuration.
            const std::vector<UCHAR>& c = set_.configuration;
            // True from the wanted interface descriptor up to the next interface with another
            // number, so a second HID interface does not answer with the first one's descriptor.
            bool inside = false;
            for (size_t p = c.empty() ? 0 : c[0]; p + 2 <= c.size() && c[p] >= 2 && p + c[p] <= c.size(); p += c[p]) {
                if (c[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && c[p] >= 3) {
                    inside = c[p + 2] == interfaceNumber;
                } else if (inside && c[p + 1] == 0x21) {
                    data.assign(c.begin() + static_cast<long>(p), c.begin() + static_cast<long>(p + c[p]));
                    return USBD_STATUS_SUCCESS;
                }
            }
        }
        return USBD_STATUS_STALL_PID;
    }
    switch (s.bRequest) {
    case 0x01: // GET_REPORT
        if (!in) {
            break;
        }
        // Reports set by the host and those sent with SendInputReport share this map, so a read
        // returns the latest of the two for that type and id. An unknown report reads as zeros in
        // the length asked for.
        if (auto it = reports_.find({type, id}); it != reports_.end()) {
            data = it->second;
        } else {
            data.assign(s.wLength, 0);
        }
        return USBD_STATUS_SUCCESS;
    case 0x09: // SET_REPORT
        if (in) {
            break;
        }
        reports_[{type, id}] = data;
        return USBD_STATUS_SUCCESS;
    case 0x02: // GET_IDLE
        if (!in) {
            break;
        }
        // An interface whose idle rate was not set gets a new entry of 0.
        data = {hidIdle_[interfaceNumber]};
        return USBD_STATUS_SUCCESS;
    case 0x0A: // SET_IDLE
        hidIdle_[interfaceNumber] = static_cast<UCHAR>(s.wValue >> 8);
        return in ? USBD_STATUS_STALL_PID : USBD_STATUS_SUCCESS;
    case 0x03: // GET_PROTOCOL
        if (!in) {
            break;
        }
        // A missing entry reads as 1, the report protocol, which is the HID default.
        data = {hidProtocol_.count(interfaceNumber) ? hidProtocol_[interfaceNumber] : UCHAR{1}};
        return USBD_STATUS_SUCCESS;
    case 0x0B: // SET_PROTOCOL
        hidProtocol_[interfaceNumber] = static_cast<UCHAR>(s.wValue);
        return in ? USBD_STATUS_STALL_PID : USBD_STATUS_SUCCESS;
    default:
        break;
    }
    return USBD_STATUS_STALL_PID;
}

// Returns no value when no register matches, which lets Control go on to other handlers; a
// matching register may itself answer with a stall.
std::optional<USBD_STATUS> UacHeadset::VendorRegisterRequest(const SetupPacket& s, std::vector<UCHAR>& data) {
    bool in = (s.bmRequestType & 0x80) != 0;
    // Registers are taken by reference, because a write must change the stored one.
    for (VendorRegister& r : personality_.registers) {
        if (r.recipient != (s.bmRequestType & 0x1F) || r.request != s.bRequest || r.value != s.wValue ||
            r.index != s.wIndex) {
            continue;
        }
        if (r.stall) {
            return USBD_STATUS_STALL_PID;
        }
        if (in) {
            data = r.data;
        } else {
            // A write replaces the register's bytes in full, and the next read returns them.
            r.data = data;
        }
        return USBD_STATUS_SUCCESS;
    }
    return std::nullopt;
}

// Class (and vendor) requests to an audio-control entity: Index = entity << 8 | interface.
USBD_STATUS UacHeadset::EntityRequest(const SetupPacket& s, bool vendor, std::vector<UCHAR>& data) {
    const Entity* e = FindEntity(static_cast<UCHAR>(s.wIndex), static_cast<UCHAR>(s.wIndex >> 8));
    if (e == nullptr) {
        return USBD_STATUS_STALL_PID;
    }
    bool in = (s.bmRequestType & 0x80) != 0;
    Op op = Op::Unsupported;
    // UAC 1.0 has separate request codes for reading and writing. Vendor requests to a UAC 2.0
    // entity try these codes first.
    if (!e->uac2 || vendor) {
        switch (s.bRequest) {
        case 0x01: op = in ? Op::Unsupported : Op::Cur; break;
        case 0x81: op = Op::Cur; break;
        case 0x82: op = in ? Op::Min : Op::Unsupported; break;
        case 0x83: op = in ? Op::Max : Op::Unsupported; break;
        case 0x84: op = in ? Op::Res : Op::Unsupported; break;
        case 0x85: op = in ? Op::Mem : Op::Unsupported; break;
        case 0x05: op = in ? Op::Unsupported : Op::Mem; break;
        case 0x86: op = in ? Op::Range : Op::Unsupported; break;
        default: break;
        }
    }
    // UAC 2.0 uses one code for both directions and leaves the direction to bmRequestType. A
    // vendor read with code 0x01 finds no match above and becomes a current-value read here.
    if (e->uac2 && op == Op::Unsupported) {
        switch (s.bRequest) {
        case 0x01: op = Op::Cur; break;
        case 0x02: op = in ? Op::Range : Op::Unsupported; break;
        case 0x03: op = Op::Mem; break;
        default: break;
        }
    }
    if (op == Op::Unsupported) {
        return USBD_STATUS_STALL_PID;
    }
    UCHAR cs = s.wValue >> 8, cn = static_cast<UCHAR>(s.wValue);
    // Memory requests use all of wValue as a byte offset, so they must branch off before it is
    // taken as selector and channel.
    if (op == Op::Mem) {
        return Memory(*e, in, s.wValue, data);
    }
    switch (e->Subtype()) {
    case uac::kFeatureUnit:
        return FeatureUnit(*e, op, in, cs, cn, s.wLength, data);
    case uac::kInputTerminal:
    case uac::kOutputTerminal:
        return Terminal(*e, op, in, cs, cn, data);
    case uac::kSelectorUnit:
        return SelectorEntity(*e, op, in, data);
    case uac::kMixerUnit: {
        // Mixer controls come into being on first use, with the volume range and a level of 0 dB,
        // because Parse does not create them.
        auto [it, added] = controls_.try_emplace({e->interfaceNumber, e->At(3), cs, cn});
        if (added) {
            it->second = DefaultControl(kVolume, e->uac2);
            it->second.cur = 0;
        }
        return ValueControl(it->second, op, in, s.wLength, data, e->uac2);
    }
    case uac::kClockSource:
    case uac::kClockSelector:
    case uac::kClockMultiplier:
        if (e->uac2) {
            return ClockEntity(*e, op, in, cs, data);
        }
        break;
    default:
        break;
    }
    // Processing, extension and effect units: the enable control only.
    bool enable = e->uac2 ? cs == 1 && (e->Subtype() == uac::kUac2EffectUnit || e->Subtype() == uac::kUac2ProcessingUnit ||
                                        e->Subtype() == uac::kUac2ExtensionUnit)
                          : cs == 1 && (e->Subtype() == uac::kUac1ProcessingUnit || e->Subtype() == uac::kUac1ExtensionUnit);
    if (!enable) {
        return USBD_STATUS_STALL_PID;
    }
    // The enable control is also created on first use and starts as on.
    auto [it, added] = controls_.try_emplace({e->interfaceNumber, e->At(3), cs, cn});
    if (added) {
        it->second.cur = 1;
        it->second.ranges = {{0, 1, 1}};
    }
    return ValueControl(it->second, op, in, s.wLength, data, e->uac2);
}

// Carries out an operation on one control value for feature units, mixers and enable controls.
// Reads encode the stored value in the control's width; writes check the width, extend the sign
// and clamp.
USBD_STATUS UacHeadset::ValueControl(ControlState& c, Op op, bool in, USHORT length, std::vector<UCHAR>& data,
                                     bool uac2) {
    // Vendor and extended controls have no width of their own: they answer in the width asked for
    // (a RANGE read holds three values per subrange after the count).
    int size = c.size;
    if (c.flexible) {
        // One subrange holds three values after a 2-byte count: a wLength of 8 gives (8 - 2) / 3 =
        // 2 bytes per value, and 14 gives 4. A read of the count alone yields 0 and is raised to 1
        // byte.
        int values = op == Op::Range ? 3 * static_cast<int>(std::max<size_t>(c.ranges.size(), 1)) : 1;
        size = std::clamp((op == Op::Range ? length - 2 : static_cast<int>(length)) / values, 1, 4);
    }
    switch (op) {
    case Op::Cur:
        if (in) {
            if (!c.readable) {
                return USBD_STATUS_STALL_PID;
            }
            data = Le(static_cast<ULONG>(c.cur), size);
            return USBD_STATUS_SUCCESS;
        } else {
            // A fixed-width control takes exactly its own size, a flexible one takes 1 to 4 bytes.
            if (!c.writable || data.empty() || data.size() > 4 || (!c.flexible && data.size() != static_cast<size_t>(c.size))) {
                return USBD_STATUS_STALL_PID;
            }
            // From here on the width is that of the bytes received, which sets where the sign bit
            // lies.
            int size = static_cast<int>(data.size());
            ULONG raw = GetLe(data.data(), size);
            LONG v = c.isSigned ? SignExtend(raw, size) : static_cast<LONG>(raw);
            // 0x8000 stands for silence in a volume control. It lies below the range and would
            // otherwise be clamped up to the minimum.
            bool silence = c.isSigned && size == 2 && v == -0x8000;
            // Out-of-range values are moved to the nearest end of the first range instead of being
            // refused: with a volume range up to 0, writing 0x0100 stores 0. An inverted range is
            // not applied, as std::clamp needs ordered bounds.
            if (!silence && !c.ranges.empty() && c.ranges[0].min <= c.ranges[0].max) {
                v = std::clamp(v, c.ranges[0].min, c.ranges[0].max);
            }
            c.cur = v;
            return USBD_STATUS_SUCCESS;
        }
    case Op::Min:
    case Op::Max:
    case Op::Res:
        // These three belong to UAC 1.0 and describe the first range, the only one that version
        // can express.
        if (uac2 || !in || c.ranges.empty()) {
            return USBD_STATUS_STALL_PID;
        }
        data = Le(static_cast<ULONG>(op == Op::Min ? c.ranges[0].min : op == Op::Max ? c.ranges[0].max : c.ranges[0].res),
                  size);
        return USBD_STATUS_SUCCESS;
    case Op::Range:
        if (!uac2 || !in || c.ranges.empty() || (!c.isSigned && c.ranges[0].max == 1 && c.size == 1)) {
            return USBD_STATUS_STALL_PID; // switches have no range
        }
        // The reply is a 2-byte count and then minimum, maximum and step of each range. The
        // default volume range gives 01 00, 00 C4, 00 00, 00 01.
        data = Le(static_cast<ULONG>(c.ranges.size()), 2);
        for (const ControlRange& r : c.ranges) {
            for (LONG v : {r.min, r.max, r.res}) {
                PutLe(data, static_cast<ULONG>(v), size);
            }
        }
        return USBD_STATUS_SUCCESS;
    default:
        return USBD_STATUS_STALL_PID;
    }
}

// Unlike mixer controls, feature controls are not created on demand, so a selector or channel
// missing from the unit's bitmaps stalls.
USBD_STATUS UacHeadset::FeatureUnit(const Entity& e, Op op, bool in, UCHAR cs, UCHAR cn, USHORT length,
                                    std::vector<UCHAR>& data) {
    auto it = controls_.find({e.interfaceNumber, e.At(3), cs, cn});
    if (it == controls_.end()) {
        return USBD_STATUS_STALL_PID;
    }
    return ValueControl(it->second, op, in, length, data, e.uac2);
}

// Unit memory can be read but not written. The reply runs from the offset to the end of the table
// and is not cut to wLength here; an offset at or past the end stalls.
USBD_STATUS UacHeadset::Memory(const Entity& e, bool in, USHORT offset, std::vector<UCHAR>& data) {
    auto it = personality_.unitMemory.find(e.At(3));
    if (!in || it == personality_.unitMemory.end() || offset >= it->second.size()) {
        return USBD_STATUS_STALL_PID;
    }
    data.assign(it->second.begin() + offset, it->second.end());
    return USBD_STATUS_SUCCESS;
}

// Jack information, connection state and the terminal type, as the vendor requests of UAC 1.0
// chips and the class (or vendor) controls of UAC 2.0 address them.
USBD_STATUS UacHeadset::Terminal(const Entity& e, Op op, bool in, UCHAR cs, UCHAR cn, std::vector<UCHAR>& data) {
    TerminalSetup& t = TerminalOf(e);
    USHORT own = static_cast<USHORT>(e.At(4) | e.At(5) << 8);
    // Without a list of types in the setup, the type in the descriptor is the single choice.
    std::vector<USHORT> types = t.types.empty() ? std::vector<USHORT>{own} : t.types;
    if (cs == kConnector && op == Op::Cur && in) {
        // Channel 0xFF asks for the whole jack table: a count byte and 8 bytes per jack, so two
        // jacks take 17 bytes.
        if (cn == 0xFF) {
            data = {static_cast<UCHAR>(t.jacks.size())};
            for (const Jack& j : t.jacks) {
                PutLe(data, j.channelMask, 4);
                PutLe(data, j.info, 4);
            }
            return USBD_STATUS_SUCCESS;
        }
        // Channel 0 asks what is plugged in. The reply has 6 bytes: channel count, 4-byte channel
        // mask and a string index of 0.
        if (cn == 0) {
            ULONG mask = 0;
            for (const Jack& j : t.jacks) {
                mask |= j.channelMask;
            }
            // A jack's channels count just where the connected mask has them: jacks with 0x3 and a
            // connected mask of 0x1 report one channel.
            mask &= t.connectedMask;
            data = {static_cast<UCHAR>(std::popcount(mask))};
            PutLe(data, mask, 4);
            data.push_back(0);
            return USBD_STATUS_SUCCESS;
        }
    }
    if (cs == kTerminalType && cn == 0) {
        if (op == Op::Cur && in) {
            // Until a type is set, the one in the descriptor applies.
            data = Le(t.currentType.value_or(own), 2);
            return USBD_STATUS_SUCCESS;
        }
        if (op == Op::Cur && !in) {
            if (data.size() != 2) {
                return USBD_STATUS_STALL_PID;
            }
            USHORT type = static_cast<USHORT>(GetLe(data.data(), 2));
            // The host can switch just between the types that the range below lists.
            if (std::find(types.begin(), types.end(), type) == types.end()) {
                return USBD_STATUS_STALL_PID;
            }
            t.currentType = type;
            return USBD_STATUS_SUCCESS;
        }
        if (op == Op::Range) {
            data = Le(static_cast<ULONG>(types.size()), 2);
            // Each type is a range of its own, with equal ends and a step of 0.
            for (USHORT type : types) {
                PutLe(data, type, 2);
                PutLe(data, type, 2);
                PutLe(data, 0, 2);
            }
            return USBD_STATUS_SUCCESS;
        }
    }
    return USBD_STATUS_STALL_PID;
}

// Handles UAC 2.0 clock entities; EntityRequest keeps UAC 1.0 ones away. For a source, selector 1
// is the sampling frequency and 2 the validity.
USBD_STATUS UacHeadset::ClockEntity(const Entity& e, Op op, bool in, UCHAR cs, std::vector<UCHAR>& data) {
    std::pair<UCHAR, UCHAR> key{e.interfaceNumber, e.At(3)};
    switch (e.Subtype()) {
    case uac::kClockSource: {
        Clock& clock = clocks_[key];
        if (cs == 1 && op == Op::Cur && in) {
            data = Le(clock.rate, 4);
            return USBD_STATUS_SUCCESS;
        }
        if (cs == 1 && op == Op::Cur) {
            // A write needs exactly 4 bytes and a programmable clock, and the personality can
            // refuse rate changes altogether.
            if (data.size() != 4 || !clock.programmable || personality_.refuseRateChange) {
                return USBD_STATUS_STALL_PID;
            }
            ULONG rate = GetLe(data.data(), 4);
            // A rate outside the ranges is refused, not rounded to the nearest one.
            if (!RateIn(clock.ranges, rate)) {
                return USBD_STATUS_STALL_PID;
            }
            // Streams that resolve to this clock see the new rate through StreamRate with their
            // next packet.
            clock.rate = rate;
            return USBD_STATUS_SUCCESS;
        }
        if (cs == 1 && op == Op::Range) {
            data = Le(static_cast<ULONG>(clock.ranges.size()), 2);
            for (const ControlRange& r : clock.ranges) {
                for (LONG v : {r.min, r.max, r.res}) {
                    PutLe(data, static_cast<ULONG>(v), 4);
                }
            }
            return USBD_STATUS_SUCCESS;
        }
        if (cs == 2 && op == Op::Cur && in) {
            data = {static_cast<UCHAR>(clock.valid ? 1 : 0)};
            return USBD_STATUS_SUCCESS;
        }
        return USBD_STATUS_STALL_PID;
    }
    case uac::kClockSelector:
        if (cs != 1 || op != Op::Cur) {
            return USBD_STATUS_STALL_PID;
        }
        // A clock selector has the same layout as a selector unit up to its inputs, so the same
        // code serves both.
        return SelectorEntity(e, op, in, data);
    default: // multiplier: numerator 1 and denominator 2, read-only 1/1
        if ((cs == 1 || cs == 2) && op == Op::Cur && in) {
            data = Le(1, 2);
            return USBD_STATUS_SUCCESS;
        }
        return USBD_STATUS_STALL_PID;
    }
}

// Reads or sets the one-based input of a selector unit or clock selector. ResolveClock uses the
// stored input to follow the clock chain, so changing a clock selector can change the stream rate.
USBD_STATUS UacHeadset::SelectorEntity(const Entity& e, Op op, bool in, std::vector<UCHAR>& data) {
    UCHAR& selection = selections_[{e.interfaceNumber, e.At(3)}];
    UCHAR inputs = e.At(4);
    if (op == Op::Cur && in) {
        data = {selection};
        return USBD_STATUS_SUCCESS;
    }
    if (op == Op::Cur) {
        // The new input must be one byte from 1 to the number of inputs at byte 4.
        if (data.size() != 1 || data[0] == 0 || data[0] > inputs) {
            return USBD_STATUS_STALL_PID;
        }
        selection = data[0];
        return USBD_STATUS_SUCCESS;
    }
    if (!e.uac2 && in && (op == Op::Min || op == Op::Max || op == Op::Res)) {
        // For four inputs the minimum is 1, the maximum 4 and the step 1.
        data = {op == Op::Max ? inputs : UCHAR{1}};
        return USBD_STATUS_SUCCESS;
    }
    return USBD_STATUS_STALL_PID;
}

// UAC 2.0 audio-streaming interface controls: active (0x0100) and valid (0x0200) alternate settings.
USBD_STATUS UacHeadset::StreamingInterfaceRequest(const SetupPacket& s, std::vector<UCHAR>& data) {
    UCHAR number = static_cast<UCHAR>(s.wIndex);
    bool uac2 = false, exists = false;
    // Gathered over the alternates to size the bitmap further down.
    UCHAR highest = 0;
    // The bitmap covers every alternate setting of the interface, whatever its class.
    for (const Alternate& a : alternates_) {
        if (a.number == number) {
            highest = std::max(highest, a.alternate);
            if (a.cls == 1 && a.subclass == 2) {
                exists = true;
                uac2 = uac2 || a.uac2;
            }
        }
    }
    // Answers reads of the current value only. The high byte of wIndex must be 0, which addresses
    // the interface itself and not an entity.
    if (!exists || !uac2 || (s.bmRequestType & 0x80) == 0 || s.bRequest != 0x01 || (s.wIndex >> 8) != 0) {
        return USBD_STATUS_STALL_PID;
    }
    if (s.wValue == 0x0100) {
        data = {CurrentAlternateSetting(number)};
        return USBD_STATUS_SUCCESS;
    }
    if (s.wValue == 0x0200) {
        if (auto it = personality_.validAlternateSettings.find(number); it != personality_.validAlternateSettings.end()) {
            // The personality's bytes are sent as they are, including their own size byte.
            data = it->second;
            return USBD_STATUS_SUCCESS;
        }
        // One bit per alternate setting, with the byte count in front. Alternates 0 and 1 give the
        // bytes 01 03; a highest setting of 9 needs 9 / 8 + 1 = 2 bitmap bytes.
        UCHAR size = static_cast<UCHAR>(highest / 8 + 1);
        data.assign(1 + size, 0);
        data[0] = size;
        for (const Alternate& a : alternates_) {
            if (a.number == number) {
                data[1 + a.alternate / 8] |= static_cast<UCHAR>(1 << (a.alternate % 8));
            }
        }
        return USBD_STATUS_SUCCESS;
    }
    return USBD_STATUS_STALL_PID;
}

// UAC 1.0 endpoint controls: the sampling frequency (3 bytes, Value 0x0100, Index = endpoint).
USBD_STATUS UacHeadset::EndpointRequest(const SetupPacket& s, std::vector<UCHAR>& data) {
    UCHAR endpoint = static_cast<UCHAR>(s.wIndex);
    const Alternate* owner = nullptr;
    bool supported = false;
    // Read before the direction is known; an IN request has no bytes yet and gets 0, which is used
    // just for the support check.
    ULONG rate = data.size() >= 3 ? GetLe(data.data(), 3) : 0;
    for (const Alternate& a : alternates_) {
        for (const EndpointInfo& e : a.endpoints) {
            if (e.address == endpoint && a.cls == 1 && a.subclass == 2 && !a.uac2) {
                owner = &a;
                // The same endpoint address can appear in several alternates with different rates.
                // It is enough that one of them offers the rate.
                supported = supported || RateIn(a.rates, rate);
            }
        }
    }
    if (owner == nullptr || personality_.stallSamplingFrequency || s.wValue != 0x0100) {
        return USBD_STATUS_STALL_PID;
    }
    bool in = (s.bmRequestType & 0x80) != 0;
    if (in && s.bRequest == 0x81) {
        // Answers with the rate in effect, so a read works before the host has set one.
        data = Le(StreamRate(endpoint), 3);
        return USBD_STATUS_SUCCESS;
    }
    if (!in && s.bRequest == 0x01 && data.size() == 3 && supported) {
        samplingFrequency_[endpoint] = rate;
        // Restarts the stream's carried fraction and signal position, as both belong to the old
        // rate.
        streams_[endpoint] = {};
        return USBD_STATUS_SUCCESS;
    }
    return USBD_STATUS_STALL_PID;
}

// Streaming.

void UacHeadset::AlternateSetting(UCHAR interfaceNumber, UCHAR alternateSetting) {
    // Control reaches this with the lock already held, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    currentAlternate_[interfaceNumber] = alternateSetting;
    // The endpoints of each alternate of the interface start over, not just those of the new one.
    // Recorded sinks are kept.
    for (const Alternate& a : alternates_) {
        if (a.number == interfaceNumber) {
            for (const EndpointInfo& e : a.endpoints) {
                streams_[e.address] = {};
            }
        }
    }
}

// A port reset returns the device to its default state, and the USB stack selects the
// configuration and alternate settings again: the device streams on as it was set. A port cycle
// brings it back unconfigured.
void UacHeadset::Reset(bool cycle) {
    if (!cycle) {
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Control values, clock rates, sampling frequencies and recorded sinks outlast the cycle.
    // Without alternates in the map, the interfaces are back at 0.
    currentAlternate_.clear();
    streams_.clear();
    configuration_ = 0;
}

// Leaves the state alone, so what was recorded can still be read after the device is gone.
void UacHeadset::Unplugged() {}

// Records an OUT packet as raw bytes and, for PCM formats, also splits it into samples per
// channel.
void UacHeadset::IsochOut(UCHAR endpoint, ULONG frame, const UCHAR* data, ULONG length) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    Sink& sink = sinks_[endpoint];
    // Packet and bytes are kept before the format is looked at, so data for an unselected
    // alternate or another format is recorded too.
    sink.packets.push_back({frame, length});
    sink.bytes.insert(sink.bytes.end(), data, data + length);
    const Alternate* alt = CurrentAlternateOf(endpoint);
    if (alt == nullptr || alt->formatType != 1 || alt->channels == 0 || alt->subframe == 0 || alt->subframe > 4) {
        return;
    }
    ULONG block = static_cast<ULONG>(alt->channels) * alt->subframe;
    if (length % block != 0) {
        // Counts packets that end inside a frame; their leftover bytes stay in the raw record but
        // are not decoded.
        sink.partialPackets++;
    }
    // Grows only, so switching to an alternate with fewer channels keeps the samples already
    // collected for the others.
    sink.channels.resize(std::max<size_t>(sink.channels.size(), alt->channels));
    // With two channels of 2 bytes a block is 4 bytes. A packet of 10 bytes gives frames at 0 and
    // 4, and its last 2 bytes are skipped.
    for (ULONG f = 0; f + block <= length; f += block) {
        for (UCHAR ch = 0; ch < alt->channels; ++ch) {
            // The sign is taken from the top bit of the whole container, so a 24-bit sample in 4
            // bytes keeps its left-aligned value.
            sink.channels[ch].push_back(SignExtend(GetLe(data + f + ch * alt->subframe, alt->subframe), alt->subframe));
        }
    }
}

// Samples are 1 to 4 bytes; Type II (bit stream) formats carry none.
bool UacHeadset::SampleSizeValid(const Alternate& alt) {
    return alt.formatType == 2 || (alt.subframe >= 1 && alt.subframe <= 4);
}

USBD_STATUS UacHeadset::IsochOutPacket(UCHAR endpoint, ULONG frame, const UCHAR* data, ULONG length) {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const Alternate* alt = CurrentAlternateOf(endpoint);
        // A packet for an alternate with an impossible sample size fails as a bus error and is not
        // recorded. Without a selected alternate it goes on to IsochOut.
        if (alt != nullptr && !SampleSizeValid(*alt)) {
            return USBD_STATUS_XACT_ERROR;
        }
    }
    IsochOut(endpoint, frame, data, length);
    return USBD_STATUS_SUCCESS;
}

// More than the host's buffer holds is the bus's overrun.
USBD_STATUS UacHeadset::IsochIn(UCHAR endpoint, ULONG, std::vector<UCHAR>& data, ULONG) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const EndpointInfo* info = nullptr;
    const Alternate* alt = CurrentAlternateOf(endpoint, &info);
    // An endpoint outside the selected alternates sends nothing: data stays as it came in.
    if (alt == nullptr) {
        return USBD_STATUS_SUCCESS;
    }
    // Queued packets come first, before feedback and signal, each with the status it was queued
    // with. The signal does not advance meanwhile.
    if (auto& queue = inPackets_[endpoint]; !queue.empty()) {
        // The front entry is copied out before erase destroys it.
        auto [bytes, status] = queue.front();
        queue.erase(queue.begin());
        data = std::move(bytes);
        return status;
    }
    if (IsFeedback(*alt, *info)) {
        bool high = bus_ != nullptr && bus_->BusSpeed() == Speed::High;
        ULONG value;
        if (auto& queue = feedback_[endpoint]; !queue.empty()) {
            value = queue.front();
            queue.erase(queue.begin());
        } else {
            ULONG rate = 48000;
            // Feedback tells the host how fast to send, so the rate comes from the OUT endpoint of
            // the same alternate.
            for (const EndpointInfo& e : alt->endpoints) {
                if (!USB_ENDPOINT_DIRECTION_IN(e.address)) {
                    rate = StreamRate(e.address);
                }
            }
            value = FeedbackValue(rate);
        }
        // High speed uses 4 bytes in 16.16 format, full speed 3 bytes in 10.14 format.
        data = Le(value, high ? 4 : 3);
        return USBD_STATUS_SUCCESS;
    }
    if (!SampleSizeValid(*alt)) {
        return USBD_STATUS_XACT_ERROR;
    }
    Produce(*alt, *info, data);
    return USBD_STATUS_SUCCESS;
}

// One packet of the endpoint's signal: the frames of its (micro)frame interval at the stream
// rate, a fraction carried to the next packet, never more than wMaxPacketSize allows.
void UacHeadset::Produce(const Alternate& alt, const EndpointInfo& ep, std::vector<UCHAR>& data) {
    const EndpointInfo* info = &ep;
    UCHAR endpoint = ep.address;
    bool high = bus_ != nullptr && bus_->BusSpeed() == Speed::High;
    // Packets are counted in microframes of 125 microseconds at high speed and in frames of 1 ms
    // at full speed.
    long long perSecond = high ? 8000 : 1000;
    // At high speed the interval is a power of two: a value of 4 means 2^3 = 8 microframes, or 1
    // ms.
    long long interval = high ? 1ll << (std::clamp<int>(info->interval, 1, 16) - 1) : 1;
    Stream& st = streams_[endpoint];
    // At 44100 and full speed each packet adds 44100: 44 frames go out and 100 is carried. The
    // tenth packet reaches 45000 and sends 45 frames, which makes 441 in 10 ms.
    st.accumulator += static_cast<long long>(StreamRate(endpoint)) * interval;
    ULONG frames = static_cast<ULONG>(st.accumulator / perSecond);
    st.accumulator %= perSecond;
    ULONG block = static_cast<ULONG>(alt.channels) * alt.subframe;
    // Leaves the packet empty for a bit-stream format or a missing sample layout. The check on
    // block also guards the division below.
    if (block == 0 || alt.formatType == 2 || !SampleSizeValid(alt)) {
        return;
    }
    // Bits 0 to 10 are the packet size and bits 11 and 12 the extra transactions per microframe:
    // 0x1400 is 1024 * (1 + 2) = 3072 bytes.
    ULONG limit = (info->maxPacket & 0x7FF) * (1 + (info->maxPacket >> 11 & 3));
    // Whole frames only. What exceeds the limit is dropped and not carried over, as the
    // accumulator was already reduced.
    frames = std::min(frames, limit / block);
    Signal signal = signals_.count(endpoint) ? signals_[endpoint] : Signal{};
    bool pcm = alt.formatType == 1 && alt.subframe <= 4;
    int container = 8 * alt.subframe;
    // A resolution of 0 means the whole container is used; a larger one is cut to it.
    int bits = std::clamp<int>(alt.bits == 0 ? container : alt.bits, 1, container);
    // The largest positive sample, 32767 for 16 bits, so an amplitude of 1 reaches full scale
    // without overflow.
    double scale = std::ldexp(1.0, bits - 1) - 1;
    data.reserve(frames * block);
    ULONG rate = std::max<ULONG>(StreamRate(endpoint), 1);
    // The stream's own frame count advances, so the sine's phase and the ramp continue across
    // packets.
    for (ULONG f = 0; f < frames; ++f, ++st.frames) {
        for (UCHAR ch = 0; ch < alt.channels; ++ch) {
            // Formats other than PCM, and signals other than the two below, send zeros.
            long long v = 0;
            if (pcm && signal.kind == Signal::Sine) {
                double t = static_cast<double>(st.frames) / rate;
                v = std::llround(signal.amplitude * scale * std::sin(2 * std::numbers::pi * signal.frequency * t));
            } else if (pcm && signal.kind == Signal::Ramp) {
                long long span = 1ll << bits;
                // Numbers the samples across the channels: with two channels, frame 3 of channel 1
                // is 7. At 16 bits the value wraps from 32767 to -32768, so a gap in the stream
                // shows as a jump.
                v = static_cast<long long>((st.frames * alt.channels + ch) % static_cast<unsigned long long>(span));
                if (v >= span / 2) {
                    v -= span;
                }
            }
            // Samples are left-aligned in their container: 24 bits in 4 bytes are shifted up by 8.
            ULONG raw = static_cast<ULONG>(static_cast<unsigned long long>(v) << (container - bits));
            PutLe(data, raw, alt.subframe);
        }
    }
}

// Gives the samples per microframe in 16.16 format or per frame in 10.14 format. A rate of 48000
// is 6 * 65536 = 0x60000 at high speed and 48 * 16384 = 0xC0000 at full speed. The clock offset is
// added first.
ULONG UacHeadset::FeedbackValue(ULONG rate) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    double device = rate + clockOffset_;
    bool high = bus_ != nullptr && bus_->BusSpeed() == Speed::High;
    return static_cast<ULONG>(std::llround(high ? device * 65536.0 / 8000.0 : device * 16384.0 / 1000.0));
}

// Test-side access.

std::optional<LONG> UacHeadset::ControlValue(UCHAR entity, UCHAR selector, UCHAR channel) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entity* e = FindEntity(entity);
    if (e == nullptr) {
        return std::nullopt;
    }
    auto it = controls_.find({e->interfaceNumber, entity, selector, channel});
    return it == controls_.end() ? std::nullopt : std::optional<LONG>(it->second.cur);
}

// Acts as a change made on the device itself, so the value is stored without the clamping and
// access checks that a host request goes through.
bool UacHeadset::ChangeControl(UCHAR entity, UCHAR selector, UCHAR channel, LONG value) {
    std::vector<UCHAR> report;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const Entity* e = FindEntity(entity);
        if (e == nullptr) {
            return false;
        }
        auto it = controls_.find({e->interfaceNumber, entity, selector, channel});
        if (it == controls_.end()) {
            return false;
        }
        it->second.cur = value;
        // UAC 2.0 sends a 6-byte message that names the changed value by channel, selector,
        // interface and entity. UAC 1.0 sends a status word with the pending bit and the entity,
        // and the host has to read the values to find out what changed.
        report = e->uac2 ? std::vector<UCHAR>{0, 1, channel, selector, e->interfaceNumber, entity}
                         : std::vector<UCHAR>{0x80, entity};
    }
    // The guard has ended, as SendOn expects. Its result is ignored: true means the value changed,
    // even when there was no endpoint to report it on.
    SendOn(InterruptEndpoint(1), std::move(report));
    return true;
}

// Returns nothing both for an unknown id and for an entity that is not a selector.
std::optional<UCHAR> UacHeadset::Selection(UCHAR entity) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entity* e = FindEntity(entity);
    if (e == nullptr) {
        return std::nullopt;
    }
    auto it = selections_.find({e->interfaceNumber, entity});
    return it == selections_.end() ? std::nullopt : std::optional<UCHAR>(it->second);
}

std::optional<ULONG> UacHeadset::ClockRate(UCHAR clock) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entity* e = FindEntity(clock);
    if (e == nullptr) {
        return std::nullopt;
    }
    auto it = clocks_.find({e->interfaceNumber, clock});
    return it == clocks_.end() ? std::nullopt : std::optional<ULONG>(it->second.rate);
}

// Changes what the validity control answers. No interrupt message is sent, and an id that is not a
// clock source is ignored.
void UacHeadset::SetClockValid(UCHAR clock, bool valid) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (const Entity* e = FindEntity(clock)) {
        if (auto it = clocks_.find({e->interfaceNumber, clock}); it != clocks_.end()) {
            it->second.valid = valid;
        }
    }
}

// A terminal changed on the device: the change is applied and the terminal reports it (UAC 2.0:
// the control that changed).
bool UacHeadset::ChangeTerminal(UCHAR terminal, UCHAR selector, const std::function<void(TerminalSetup&)>& change) {
    std::vector<UCHAR> report;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const Entity* e = FindEntity(terminal);
        if (e == nullptr || (e->Subtype() != uac::kInputTerminal && e->Subtype() != uac::kOutputTerminal)) {
            return false;
        }
        // The callback works on the stored setup with the lock held, so it should be brief.
        change(TerminalOf(*e));
        report = e->uac2 ? std::vector<UCHAR>{0, 1, 0, selector, e->interfaceNumber, terminal}
                         : std::vector<UCHAR>{0x80, terminal};
    }
    SendOn(InterruptEndpoint(1), std::move(report));
    return true;
}

// The mask is stored as given; Terminal reduces it to the channels of the jacks when the host
// reads the connector.
bool UacHeadset::SetJackConnection(UCHAR terminal, ULONG connectedMask) {
    return ChangeTerminal(terminal, kConnector, [&](TerminalSetup& t) { t.connectedMask = connectedMask; });
}

// The type is not compared with the terminal's list of types, a check that only a host request
// goes through.
bool UacHeadset::SetTerminalType(UCHAR terminal, USHORT type) {
    return ChangeTerminal(terminal, kTerminalType, [&](TerminalSetup& t) { t.currentType = type; });
}

// Uses the same fallback as the host's read: the type set last, otherwise the one in the
// descriptor.
std::optional<USHORT> UacHeadset::TerminalType(UCHAR terminal) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Entity* e = FindEntity(terminal);
    if (e == nullptr || (e->Subtype() != uac::kInputTerminal && e->Subtype() != uac::kOutputTerminal)) {
        return std::nullopt;
    }
    auto it = terminals_.find({e->interfaceNumber, terminal});
    USHORT own = static_cast<USHORT>(e->At(4) | e->At(5) << 8);
    return it == terminals_.end() ? own : it->second.currentType.value_or(own);
}

bool UacHeadset::SendStatusWord(UCHAR statusType, UCHAR originator) {
    return SendOn(InterruptEndpoint(1), {statusType, originator});
}

// Value and index go out low byte first, after the info and attribute bytes.
bool UacHeadset::SendInterruptMessage(UCHAR info, UCHAR attribute, USHORT value, USHORT index) {
    std::vector<UCHAR> message = {info, attribute};
    PutLe(message, value, 2);
    PutLe(message, index, 2);
    return SendOn(InterruptEndpoint(1), std::move(message));
}

bool UacHeadset::SendInputReport(UCHAR reportId, std::vector<UCHAR> report) {
    std::vector<UCHAR> bytes;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Type 1 is an input report. It is stored without the id byte, and even if it cannot be
        // sent, so GET_REPORT returns it afterwards.
        reports_[{1, reportId}] = report;
        // Report id 0 means the device does not number its reports, so no id byte goes in front.
        if (reportId != 0) {
            bytes.push_back(reportId);
        }
        bytes.insert(bytes.end(), report.begin(), report.end());
    }
    return SendOn(InterruptEndpoint(3), std::move(bytes));
}

std::optional<std::vector<UCHAR>> UacHeadset::Report(UCHAR type, UCHAR reportId) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = reports_.find({type, reportId});
    return it == reports_.end() ? std::nullopt : std::optional<std::vector<UCHAR>>(it->second);
}

// An interface without an entry is at 0, its state after a new configuration or a port cycle.
UCHAR UacHeadset::CurrentAlternateSetting(UCHAR interfaceNumber) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = currentAlternate_.find(interfaceNumber);
    return it == currentAlternate_.end() ? 0 : it->second;
}

// Tells just what the host has set and is empty before that, whereas StreamRate falls back to a
// default.
std::optional<ULONG> UacHeadset::SamplingFrequency(UCHAR endpoint) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = samplingFrequency_.find(endpoint);
    return it == samplingFrequency_.end() ? std::nullopt : std::optional<ULONG>(it->second);
}

// Returns a copy, so the caller can examine it while packets keep arriving.
UacHeadset::Sink UacHeadset::SinkOf(UCHAR endpoint) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = sinks_.find(endpoint);
    return it == sinks_.end() ? Sink{} : it->second;
}

// The next packet for the endpoint starts a new record.
void UacHeadset::ClearSink(UCHAR endpoint) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sinks_.erase(endpoint);
}

// Takes effect with the next packet; the position of the stream runs on and is not reset.
void UacHeadset::SetSignal(UCHAR endpoint, Signal signal) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    signals_[endpoint] = signal;
}

// Packets leave in the order queued, one per IN transfer, and wait while the endpoint's alternate
// is not selected.
void UacHeadset::QueueInPacket(UCHAR endpoint, std::vector<UCHAR> bytes, USBD_STATUS status) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    inPackets_[endpoint].emplace_back(std::move(bytes), status);
}

// Shifts the reported feedback alone. The rate at which IN audio is produced stays the same.
void UacHeadset::SetClockOffset(double hz) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    clockOffset_ = hz;
}

// Queued values replace the computed feedback one at a time and are sent without conversion, so
// they must already suit the bus speed's format.
void UacHeadset::QueueFeedback(UCHAR endpoint, ULONG value) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    feedback_[endpoint].push_back(value);
}

// The hook is called from Control with the lock held. Being recursive, the lock lets the hook call
// back into this object on the same thread.
void UacHeadset::OnVendorRequest(std::function<void(const SetupPacket&)> hook) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    vendorHook_ = std::move(hook);
}

std::vector<SetupPacket> UacHeadset::VendorRequests() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return vendorRequests_;
}

} // namespace usbsim
