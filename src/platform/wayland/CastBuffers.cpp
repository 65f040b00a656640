#include "CastBuffers.h"

#include "CastColor.h"
#include "CastPixelLayout.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/pod/builder.h>
#include <spa/pod/filter.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chromule::platform::wayland {
namespace {

// A value in memory that the compositor shares and may write meanwhile (a
// buffer's chunk and header), loaded exactly once: a compiler may otherwise
// load it again between its check and its use.
template <typename T> T ReadOnce(const T& shared)
{
    return *static_cast<const volatile T*>(&shared);
}

// The channel under `mask`, its top 8 bits.
constexpr std::uint32_t Channel(std::uint32_t word, std::uint32_t mask)
{
    // The mask must be nonzero, since countr_zero(0) is 32 and shifting a 32-bit word by that is
    // undefined. Wider channels lose their low bits and narrower ones are shifted up: 1023 under a
    // 10-bit mask gives 1023 >> 2 = 255, 31 under a 5-bit mask gives 31 << 3 = 248.
    const std::uint32_t value = (word & mask) >> std::countr_zero(mask);
    const int bits = std::popcount(mask);
    return bits >= 8 ? value >> (bits - 8) : value << (8 - bits);
}

// The EnumFormat params ConnectCapture offers, in the order PipeWire tries
// them (the consumer's first, each against all the compositor's): every
// readable layout at any size as the compositor sends it unasked, with no
// colour said or one it does not insist on; then the same where it insists
// on a colour description, any the program can name. So frames come
// sRGB-encoded wherever the compositor has them so, as mutter does for a
// monitor in HDR mode too (its BGRx and BGRA, beside its HDR formats with
// BT.2020 and PQ mandatory), and where it has nothing else, as they are.
struct FormatOffer {
    std::uint8_t storage[2048];
    std::array<const spa_pod*, 2> params{};

    FormatOffer()
    {
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        params[0] = Build(b, false);
        params[1] = Build(b, true);
    }
    // The params point into the storage.
    FormatOffer(const FormatOffer&) = delete;
    FormatOffer& operator=(const FormatOffer&) = delete;

    static const spa_pod* Build(spa_pod_builder& b, bool insistedColor)
    {
        spa_pod_frame object{};
        spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
        spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
        Choice(b, OfferedFormats());
        const spa_rectangle size{1280, 720};
        const spa_rectangle smallest{1, 1};
        const spa_rectangle largest{16384, 16384};
        // Frames only when something changes: a rate of 0 lets the compositor
        // send none while the screen stands still.
        const spa_fraction rate{0, 1};
        const spa_fraction slowest{0, 1};
        const spa_fraction fastest{1000, 1};
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
                            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
        if (insistedColor) {
            // Mandatory here too: a compositor that says nothing of its colour
            // must not be taken to have said this.
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_PROP_FLAG_MANDATORY);
            Choice(b, NamedPrimaries());
            spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_transferFunction, SPA_POD_PROP_FLAG_MANDATORY);
            Choice(b, NamedTransfers());
        }
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object));
    }

    // An enumeration of ids, the first the default.
    static void Choice(spa_pod_builder& b, std::span<const std::uint32_t> ids)
    {
        spa_pod_frame choice{};
        spa_pod_builder_push_choice(&b, &choice, SPA_CHOICE_Enum, 0);
        spa_pod_builder_id(&b, ids.front());
        for (const std::uint32_t id : ids) {
            spa_pod_builder_id(&b, id);
        }
        spa_pod_builder_pop(&b, &choice);
    }
};

// The ids a property holds: its value, or its choice's values.
std::vector<std::uint32_t> IdsOf(const spa_pod_prop& prop)
{
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    const spa_pod* values = spa_pod_get_values(&prop.value, &count, &choice);
    if (values == nullptr || values->type != SPA_TYPE_Id || count == 0) {
        return {};
    }
    const auto* ids = static_cast<const std::uint32_t*>(SPA_POD_BODY_CONST(values));
    // An enumeration's first is its default, one of the others again.
    const std::uint32_t from = choice == SPA_CHOICE_Enum && count > 1 ? 1 : 0;
    return {ids + from, ids + count};
}

} // namespace

bool CastFrame::Read(const Rect& area, std::uint32_t* to, std::size_t toStride) const
{
    const auto bytes = static_cast<std::size_t>(area.Width()) * 4;
    for (int y = area.top; y < area.bottom; ++y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(area.left) * 4;
        std::uint32_t* row = to + static_cast<std::size_t>(y - area.top) * toStride;
        if (pixels != nullptr) {
            std::memcpy(row, pixels + at, bytes);
        } else if (fd < 0 || ::pread(fd, row, bytes, fileOffset + at) != static_cast<ssize_t>(bytes)) {
            // A short read would leave words unread: no colour comes of them.
            return false;
        }
    }
    return true;
}

std::optional<std::uint32_t> CastFrame::Word(int x, int y) const
{
    std::uint32_t word = 0;
    return Read({x, y, x + 1, y + 1}, &word, 1) ? std::optional(word) : std::nullopt;
}

std::optional<std::uint32_t> CastFrame::Rgb(int x, int y) const
{
    const auto word = x >= 0 && y >= 0 && x < width && y < height ? Word(x, y) : std::nullopt;
    if (!word) {
        return std::nullopt;
    }
    return Channel(*word, format.redMask) << 16 | Channel(*word, format.greenMask) << 8 |
           Channel(*word, format.blueMask);
}

BufferContents ContentsOf(const spa_buffer& buffer, const StreamFormat& format)
{
    BufferContents contents;
    if (const auto* mc = static_cast<const spa_meta_cursor*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        // Unset while the pointer is hidden or away from this monitor.
        contents.cursor =
            spa_meta_cursor_is_valid(mc) ? std::optional(Point{mc->position.x, mc->position.y}) : std::nullopt;
    }
    const Size size = format.size;
    if (!format.pixels || buffer.n_datas < 1 || size.width <= 0 || size.height <= 0) {
        return contents;
    }
    const spa_data& d = buffer.datas[0];
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
    // Unmapped, a frame is read from the memfd it lies in.
    const bool inFile = d.data == nullptr && d.type == SPA_DATA_MemFd && d.fd >= 0;
    if ((d.data == nullptr && !inFile) || d.chunk == nullptr ||
        (header != nullptr && (ReadOnce(header->flags) & SPA_META_HEADER_FLAG_CORRUPTED) != 0)) {
        return contents;
    }
    // The chunk lies in memory that the compositor may write at any time:
    // each field is taken once, and only what was checked is used.
    const std::uint32_t offset = ReadOnce(d.chunk->offset);
    const std::int32_t chunkStride = ReadOnce(d.chunk->stride);
    if (ReadOnce(d.chunk->size) == 0 || (ReadOnce(d.chunk->flags) & SPA_CHUNK_FLAG_CORRUPTED) != 0) {
        return contents;
    }
    const std::uint64_t row = static_cast<std::uint64_t>(size.width) * 4;
    const std::int64_t stride = chunkStride != 0 ? chunkStride : static_cast<std::int64_t>(row);
    if (stride < static_cast<std::int64_t>(row) ||
        offset + static_cast<std::uint64_t>(stride) * (size.height - 1) + row > d.maxsize) {
        return contents;
    }
    CastFrame frame;
    if (inFile) {
        frame.fd = static_cast<int>(d.fd);
        frame.fileOffset = static_cast<std::int64_t>(d.mapoffset) + offset;
    } else {
        frame.pixels = static_cast<const std::uint8_t*>(d.data) + offset;
    }
    frame.stride = static_cast<std::int32_t>(stride);
    frame.width = size.width;
    frame.height = size.height;
    frame.format = *format.pixels;
    contents.frame = frame;
    return contents;
}

Taken TakeQueued(pw_stream* stream, const StreamFormat& format)
{
    Taken taken;
    while (pw_buffer* b = pw_stream_dequeue_buffer(stream)) {
        ++taken.buffers;
        const BufferContents c = ContentsOf(*b->buffer, format);
        // Tests the outer optional only, so a newer "hidden" replaces an older position, while a
        // buffer without cursor metadata leaves it alone.
        if (c.cursor) {
            taken.cursor = c.cursor;
        }
        if (c.frame) {
            ++taken.frames;
            // The older frame goes back only once a newer whole one is in hand, so a damaged or
            // pointer-only buffer at the end doesn't cost the frame before it. For whole,
            // pointer-only, whole, the result is 3 buffers, 2 frames and the third as newest.
            if (taken.newest != nullptr) {
                pw_stream_queue_buffer(stream, taken.newest);
            }
            taken.newest = b;
            taken.frame = *c.frame;
        } else {
            pw_stream_queue_buffer(stream, b);
        }
    }
    return taken;
}

pw_buffer* HeldFrame::Replace(pw_buffer* b, const CastFrame& f)
{
    frame = f;
    ++changes;
    return std::exchange(buffer, b);
}

// Without this, the held frame would go on pointing into a buffer that the stream has freed.
// Removal of other buffers leaves it alone.
void HeldFrame::Removed(const pw_buffer* b)
{
    if (buffer == b) {
        Drop();
    }
}

std::optional<FrameMapping> MapFrame(spa_buffer& buffer)
{
    if (buffer.n_datas < 1) {
        return std::nullopt;
    }
    spa_data& d = buffer.datas[0];
    if (d.data != nullptr || d.type != SPA_DATA_MemFd || d.fd < 0 || d.maxsize == 0) {
        return std::nullopt;
    }
    // The compositors seal their memfds so (mutter, KWin, PipeWire's pools).
    const auto fd = static_cast<int>(d.fd);
    struct stat file {};
    const int seals = ::fcntl(fd, F_GET_SEALS);
    const auto end = static_cast<off_t>(d.mapoffset) + static_cast<off_t>(d.maxsize);
    if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(fd, &file) != 0 || file.st_size < end) {
        return std::nullopt;
    }
    static const auto page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
    const off_t start = static_cast<off_t>(d.mapoffset) / page * page;
    const auto length = static_cast<std::size_t>(end - start);
    void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, start);
    if (mapped == MAP_FAILED) {
        return std::nullopt;
    }
    d.data = static_cast<std::uint8_t*>(mapped) + (static_cast<off_t>(d.mapoffset) - start);
    return FrameMapping{mapped, length};
}

void UnmapFrame(spa_buffer& buffer, const FrameMapping& mapping)
{
    ::munmap(mapping.base, mapping.length);
    if (buffer.n_datas > 0) {
        buffer.datas[0].data = nullptr;
    }
}

void FrameMapping::Read(const CastFrame& frame, const Rect& area)
{
    if (area.IsEmpty() || frame.pixels == nullptr) {
        return;
    }
    const auto* at = static_cast<const std::uint8_t*>(base);
    const auto from = static_cast<std::size_t>(frame.pixels + static_cast<std::ptrdiff_t>(area.top) * frame.stride +
                                               static_cast<std::ptrdiff_t>(area.left) * 4 - at);
    const auto to = from + static_cast<std::size_t>(area.Height() - 1) * static_cast<std::size_t>(frame.stride) +
                    static_cast<std::size_t>(area.Width()) * 4;
    readFrom = readTo > readFrom ? std::min(readFrom, from) : from;
    readTo = std::max(readTo, to);
}

void ForgetReadPages(FrameMapping& mapping)
{
    // The whole mapping: a fault maps the pages around the one read as well
    // (the kernel's fault-around), which a span read would leave behind.
    ::madvise(mapping.base, mapping.length, MADV_DONTNEED);
    mapping.readFrom = mapping.readTo = 0;
}

pw_stream* NewCaptureStream(pw_core* core, const char* name)
{
    // The stream takes ownership of the properties, so they aren't freed here. The null ends the
    // variadic list.
    return pw_stream_new(core, name,
                         pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Screen", nullptr));
}

bool ConnectCapture(pw_stream* stream, std::uint32_t node, CaptureOptions options)
{
    FormatOffer offer;
    auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT);
    if (options.mapFrames) {
        flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_MAP_BUFFERS);
    }
    if (options.stayGone) {
        flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_DONT_RECONNECT);
    }
    if (options.inCycle) {
        flags = static_cast<pw_stream_flags>(flags | PW_STREAM_FLAG_RT_PROCESS);
    }
    return pw_stream_connect(stream, PW_DIRECTION_INPUT, node, flags, offer.params.data(),
                             static_cast<std::uint32_t>(offer.params.size())) >= 0;
}

bool OfferTakes(const spa_pod* enumFormat)
{
    if (enumFormat == nullptr) {
        return false;
    }
    const FormatOffer offer;
    // As PipeWire intersects the two sides' formats when it links them.
    return std::any_of(offer.params.cbegin(), offer.params.cend(), [enumFormat](const spa_pod* offered) {
        std::uint8_t storage[4096];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        spa_pod* common = nullptr;
        return spa_pod_filter(&b, &common, enumFormat, offered) >= 0;
    });
}

std::string DescribeOffered(const spa_pod* enumFormat)
{
    if (enumFormat == nullptr || !spa_pod_is_object(enumFormat)) {
        return {};
    }
    const auto* object = reinterpret_cast<const spa_pod_object*>(enumFormat);
    std::string layouts;
    if (const spa_pod_prop* p = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_VIDEO_format)) {
        const std::vector<std::uint32_t> ids = IdsOf(*p);
        for (const std::uint32_t id : ids) {
            const char* name = spa_debug_type_find_short_name(spa_type_video_format, id);
            layouts += (layouts.empty() ? "" : "/") + std::string(name != nullptr ? name : std::to_string(id));
        }
    }
    // The first of each choice, as the compositor would pick it.
    const auto first = [object](std::uint32_t key) -> std::uint32_t {
        const spa_pod_prop* p = spa_pod_object_find_prop(object, nullptr, key);
        const std::vector<std::uint32_t> ids = p != nullptr ? IdsOf(*p) : std::vector<std::uint32_t>{};
        return ids.empty() ? 0 : ids.front();
    };
    const std::string color =
        NonSrgbEncoding({first(SPA_FORMAT_VIDEO_colorPrimaries), first(SPA_FORMAT_VIDEO_transferFunction),
                         first(SPA_FORMAT_VIDEO_colorRange)});
    std::string said = layouts.empty() ? std::string("raw video") : layouts;
    if (!color.empty()) {
        said += " in " + color;
    }
    const spa_pod_prop* modifier = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_VIDEO_modifier);
    if (modifier != nullptr && (modifier->flags & SPA_POD_PROP_FLAG_MANDATORY) != 0) {
        said += " in graphics memory only";
    }
    return said;
}

std::optional<StreamFormat> FormatOf(std::uint32_t id, const spa_pod* param)
{
    std::uint32_t mediaType = 0;
    std::uint32_t mediaSubtype = 0;
    spa_video_info_raw info{};
    if (param == nullptr || id != SPA_PARAM_Format || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0) {
        return std::nullopt;
    }
    // The parser stores the colour's ids into enum fields, whatever their
    // value: a compositor's id that PipeWire's headers do not know would be
    // no value of the enum type, so they are taken as the numbers they are.
    const auto number = [](const auto& field) {
        std::uint32_t value = 0;
        static_assert(sizeof field == sizeof value);
        std::memcpy(&value, &field, sizeof value);
        return value;
    };
    return StreamFormat{info.format,
                        {static_cast<std::int32_t>(info.size.width), static_cast<std::int32_t>(info.size.height)},
                        PixelFormatOf(info.format),
                        {number(info.color_primaries), number(info.transfer_function), number(info.color_range)}};
}

void AskForBuffers(pw_stream* stream, BufferCounts counts, bool cursorRoom)
{
    std::uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[3];
    std::uint32_t n = 0;
    // One block, because ContentsOf reads only datas[0]. The data types are a mask of 1 << type,
    // which admits shared and plain memory and leaves out DMA-BUFs. The wanted count should lie
    // between atLeast and 16, the range's bounds.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(counts.wanted, counts.atLeast, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[n++] = HeaderMetaParam(b);
    if (cursorRoom) {
        params[n++] = CursorMetaParam(b, true);
    }
    pw_stream_update_params(stream, params, n);
}

// The returned pod lies in the builder's storage and is good only as long as that is. ContentsOf
// reads the corrupted flag from this metadata.
const spa_pod* HeaderMetaParam(spa_pod_builder& b)
{
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
}

const spa_pod* CursorMetaParam(spa_pod_builder& b, bool anyRoom)
{
    // Room for a sprite of side x side beside the position.
    const auto room = [](int side) {
        // Four bytes a pixel after the two structs: side 64 adds 16384 bytes, side 1024 adds
        // 4194304.
        return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
    };
    if (!anyRoom) {
        return static_cast<const spa_pod*>(spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
                                                                      SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                                                                      SPA_PARAM_META_size, SPA_POD_Int(room(64))));
    }
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(room(64), room(1), room(1024))));
}

} // namespace chromule::platform::wayland
