// What a screen-cast buffer carries, as every reader of a stream takes it: a
// whole frame only where its memory holds every row it claims and nothing
// marks it damaged, the pointer's position only where the buffer has room
// for it, and a pixel read back as the colour its format lays out, from
// memory or from the file the compositor shares it in.

#include <platform/wayland/CastBuffers.h>
#include <platform/wayland/CastPixelLayout.h>

#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <QtTest/QtTest>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using chromule::platform::Point;
using chromule::platform::wayland::ContentsOf;
using chromule::platform::wayland::PixelFormatOf;
using chromule::platform::wayland::StreamFormat;

namespace {

// Width and height differ, so a reader that swaps the two fails the size checks.
constexpr int kWidth = 4;
constexpr int kHeight = 3;

// How a buffer departs from a good one.
struct Buffer {
    std::uint32_t offset = 0;
    std::int32_t stride = kWidth * 4 + 8; // rows padded
    std::int64_t maxsizeLess = 0;         // below what offset, stride and rows need
    std::uint32_t size = 1;               // the chunk's; 0 is empty
    bool memory = true;
    bool file = false;        // in a memfd, at an offset of its own
    bool sealed = false;      // that file sealed against shrinking
    std::size_t fileLess = 0; // bytes of the frame left out of the file
    bool chunkCorrupted = false;
    bool headerCorrupted = false;
};

// A buffer laid out as PipeWire hands it over, its pixels all BGRx
// 0x123456 but for (1, 2), 0xABCDEF.
class FakeBuffer {
public:
    FakeBuffer(const Buffer& b, std::optional<spa_meta_cursor> cursor)
    {
        const std::int32_t stride = b.stride != 0 ? b.stride : kWidth * 4;
        const std::size_t needed = b.offset + static_cast<std::size_t>(stride) * (kHeight - 1) + kWidth * 4;
        memory_.assign(needed + 64, 0);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const std::array<std::uint8_t, 4> bgrx = x == 1 && y == 2
                                                             ? std::array<std::uint8_t, 4>{0xEF, 0xCD, 0xAB, 0}
                                                             : std::array<std::uint8_t, 4>{0x56, 0x34, 0x12, 0};
                std::memcpy(&memory_[b.offset + y * stride + x * 4], bgrx.data(), 4);
            }
        }
        chunk_.offset = b.offset;
        chunk_.size = b.size;
        chunk_.stride = b.stride;
        chunk_.flags = b.chunkCorrupted ? SPA_CHUNK_FLAG_CORRUPTED : SPA_CHUNK_FLAG_NONE;
        data_.type = SPA_DATA_MemPtr;
        data_.maxsize = static_cast<std::uint32_t>(static_cast<std::int64_t>(needed) - b.maxsizeLess);
        data_.data = b.memory ? memory_.data() : nullptr;
        if (b.file) {
            fd_ = memfd_create("tst_castbuffers", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            const std::size_t length = memory_.size() - b.fileLess;
            const auto written = pwrite(fd_, memory_.data(), length, kMapOffset);
            if (fd_ < 0 || written != static_cast<ssize_t>(length) ||
                (b.sealed && fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)) {
                qFatal("cannot write a memfd");
            }
            data_.type = SPA_DATA_MemFd;
            data_.fd = fd_;
            data_.mapoffset = kMapOffset;
        }
        data_.chunk = &chunk_;
        header_.flags = b.headerCorrupted ? SPA_META_HEADER_FLAG_CORRUPTED : 0;
        metas_.push_back({SPA_META_Header, sizeof(header_), &header_});
        if (cursor) {
            cursor_ = *cursor;
            metas_.push_back({SPA_META_Cursor, sizeof(cursor_), &cursor_});
        }
        buffer_.n_metas = static_cast<std::uint32_t>(metas_.size());
        buffer_.metas = metas_.data();
        buffer_.n_datas = 1;
        buffer_.datas = &data_;
    }
    ~FakeBuffer()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FakeBuffer(const FakeBuffer&) = delete;
    FakeBuffer& operator=(const FakeBuffer&) = delete;

    [[nodiscard]] const spa_buffer& Get() const { return buffer_; }
    [[nodiscard]] spa_buffer& Get() { return buffer_; }
    [[nodiscard]] const std::uint8_t* Memory() const { return memory_.data(); }
    [[nodiscard]] int File() const { return fd_; }

    static constexpr std::uint32_t kMapOffset = 40;

private:
    int fd_ = -1;
    std::vector<std::uint8_t> memory_;
    spa_chunk chunk_{};
    spa_data data_{};
    spa_meta_header header_{};
    spa_meta_cursor cursor_{};
    std::vector<spa_meta> metas_;
    spa_buffer buffer_{};
};

// What a stream has once BGRx is agreed: the format, the size and the layout looked up for it.
StreamFormat Bgrx()
{
    return {SPA_VIDEO_FORMAT_BGRx, {kWidth, kHeight}, PixelFormatOf(SPA_VIDEO_FORMAT_BGRx)};
}

} // namespace

// Lets the _data slots pass these types to QFETCH, which carries them in a QVariant. The macro
// must stand outside any namespace.
Q_DECLARE_METATYPE(Buffer)
Q_DECLARE_METATYPE(StreamFormat)

class TestCastBuffers : public QObject {
    Q_OBJECT

private slots:
    void takesOnlyWholeFrames_data()
    {
        QTest::addColumn<Buffer>("buffer");
        QTest::addColumn<StreamFormat>("format");
        QTest::addColumn<bool>("whole");

        QTest::newRow("padded rows") << Buffer{} << Bgrx() << true;
        QTest::newRow("no stride given: packed rows") << Buffer{.stride = 0} << Bgrx() << true;
        // Every buffer here ends where its last row does, unless made shorter.
        QTest::newRow("rows from an offset") << Buffer{.offset = 12} << Bgrx() << true;
        QTest::newRow("the last row past the memory") << Buffer{.offset = 12, .maxsizeLess = 1} << Bgrx() << false;
        QTest::newRow("rows shorter than the width") << Buffer{.stride = kWidth * 4 - 4} << Bgrx() << false;
        QTest::newRow("empty chunk: the pointer alone") << Buffer{.size = 0} << Bgrx() << false;
        QTest::newRow("nothing mapped") << Buffer{.memory = false} << Bgrx() << false;
        QTest::newRow("unmapped, in its file: read a row at a time")
            << Buffer{.offset = 12, .memory = false, .file = true} << Bgrx() << true;
        QTest::newRow("in its file, the last row past the memory")
            << Buffer{.offset = 12, .maxsizeLess = 1, .memory = false, .file = true} << Bgrx() << false;
        QTest::newRow("chunk marked corrupted") << Buffer{.chunkCorrupted = true} << Bgrx() << false;
        QTest::newRow("header marked corrupted") << Buffer{.headerCorrupted = true} << Bgrx() << false;
        QTest::newRow("no format agreed yet") << Buffer{} << StreamFormat{} << false;
        QTest::newRow("a format not offered")
            << Buffer{} << StreamFormat{SPA_VIDEO_FORMAT_I420, {kWidth, kHeight}, std::nullopt} << false;
    }

    void takesOnlyWholeFrames()
    {
        QFETCH(Buffer, buffer);
        QFETCH(StreamFormat, format);
        QFETCH(bool, whole);
        const FakeBuffer b(buffer, std::nullopt);
        const auto frame = ContentsOf(b.Get(), format).frame;
        QCOMPARE(frame.has_value(), whole);
        if (!whole) {
            return;
        }
        if (buffer.file) {
            QCOMPARE(frame->pixels, nullptr);
            QCOMPARE(frame->fd, b.File());
        } else {
            QCOMPARE(frame->pixels, b.Memory() + buffer.offset);
        }
        QCOMPARE(frame->stride, buffer.stride != 0 ? buffer.stride : kWidth * 4);
        QCOMPARE(frame->width, kWidth);
        QCOMPARE(frame->height, kHeight);
        QCOMPARE(frame->Rgb(0, 0), std::optional<std::uint32_t>(0x123456));
        QCOMPARE(frame->Rgb(1, 2), std::optional<std::uint32_t>(0xABCDEF));
        QVERIFY(!frame->Rgb(kWidth, 0));
        QVERIFY(!frame->Rgb(0, kHeight));
        QVERIFY(!frame->Rgb(-1, 0));
    }

    void readsNothingOfAFileThatEndsEarly()
    {
        // The fake's memory runs on 64 bytes past the frame.
        const std::size_t lastRowButFirstPixel = 64 + kWidth * 4 - 4;
        std::array<std::uint32_t, kWidth * kHeight> all{};
        std::array<std::uint32_t, kWidth> row{};
        {
            // Cut short after the buffer came: the last row's pixels but
            // the first are no longer there to be read.
            const FakeBuffer b(Buffer{.memory = false, .file = true}, std::nullopt);
            const auto frame = ContentsOf(b.Get(), Bgrx()).frame;
            QVERIFY(frame);
            QVERIFY(ftruncate(b.File(), FakeBuffer::kMapOffset + frame->stride * (kHeight - 1) + 4) == 0);
            QCOMPARE(frame->Rgb(0, kHeight - 1), std::optional<std::uint32_t>(0x123456));
            QVERIFY(!frame->Rgb(1, kHeight - 1));
            QVERIFY(!frame->Read({0, kHeight - 1, kWidth, kHeight}, row.data(), kWidth));
            QVERIFY(frame->Read({0, 0, kWidth, 1}, row.data(), kWidth));
        }
        {
            // Sealed, but shorter than the frame from the start.
            FakeBuffer b(Buffer{.memory = false, .file = true, .sealed = true, .fileLess = lastRowButFirstPixel},
                         std::nullopt);
            const auto frame = ContentsOf(b.Get(), Bgrx()).frame;
            QVERIFY(frame);
            QVERIFY(!frame->Read({0, 0, kWidth, kHeight}, all.data(), kWidth));
            QCOMPARE(frame->Rgb(0, kHeight - 1), std::optional<std::uint32_t>(0x123456));
        }
    }

    // Pages mapped past a file's end would end the program on a read: only
    // a file that holds the whole frame and cannot shrink is mapped.
    void mapsOnlyAFileThatHoldsTheWholeFrame_data()
    {
        QTest::addColumn<Buffer>("buffer");
        QTest::addColumn<bool>("mapped");

        QTest::newRow("sealed, whole") << Buffer{.offset = 12, .memory = false, .file = true, .sealed = true} << true;
        QTest::newRow("not sealed") << Buffer{.offset = 12, .memory = false, .file = true} << false;
        QTest::newRow("sealed, shorter than the frame")
            << Buffer{.memory = false, .file = true, .sealed = true, .fileLess = 64 + 4} << false;
        QTest::newRow("in memory already") << Buffer{} << false;
    }

    void mapsOnlyAFileThatHoldsTheWholeFrame()
    {
        QFETCH(Buffer, buffer);
        QFETCH(bool, mapped);
        FakeBuffer b(buffer, std::nullopt);
        const void* before = b.Get().datas[0].data;
        auto mapping = chromule::platform::wayland::MapFrame(b.Get());
        QCOMPARE(mapping.has_value(), mapped);
        if (!mapped) {
            QCOMPARE(b.Get().datas[0].data, before);
            return;
        }
        const auto frame = ContentsOf(b.Get(), Bgrx()).frame;
        QVERIFY(frame && frame->pixels != nullptr);
        std::array<std::uint32_t, 4> area{};
        for (int pass = 0; pass < 2; ++pass) {
            // Again once the pages read are let go: read from the file anew.
            QVERIFY(frame->Read({1, 1, 3, 3}, area.data(), 2));
            QCOMPARE(area, (std::array<std::uint32_t, 4>{0x123456, 0x123456, 0xABCDEF, 0x123456}));
            mapping->Read(*frame, {1, 1, 3, 3});
            QVERIFY(mapping->readTo > mapping->readFrom);
            chromule::platform::wayland::ForgetReadPages(*mapping);
            QCOMPARE(mapping->readTo, mapping->readFrom);
        }
        chromule::platform::wayland::UnmapFrame(b.Get(), *mapping);
        QCOMPARE(b.Get().datas[0].data, nullptr);
    }

    void takesThePointerWhereThereIsRoom_data()
    {
        QTest::addColumn<bool>("room");
        QTest::addColumn<quint32>("id"); // 0: the room left empty
        QTest::addColumn<bool>("placed");

        QTest::newRow("no room") << false << 0U << false;
        QTest::newRow("room left empty: hidden or elsewhere") << true << 0U << false;
        QTest::newRow("placed") << true << 1U << true;
    }

    void takesThePointerWhereThereIsRoom()
    {
        QFETCH(bool, room);
        QFETCH(quint32, id);
        QFETCH(bool, placed);
        spa_meta_cursor cursor{};
        cursor.id = id;
        cursor.position = {7, 9};
        // Also in a buffer that carries no frame.
        const FakeBuffer b(Buffer{.size = 0}, room ? std::optional(cursor) : std::nullopt);
        const auto contents = ContentsOf(b.Get(), Bgrx());
        QVERIFY(!contents.frame);
        // The outer optional says whether the buffer has room for a pointer, the inner one whether
        // a position was put there. A reader can so tell "no news" from "not here".
        QCOMPARE(contents.cursor.has_value(), room);
        if (room) {
            QCOMPARE(contents.cursor->has_value(), placed);
            if (placed) {
                QVERIFY(**contents.cursor == (Point{7, 9}));
            }
        }
    }

    void readsTheColourEachFormatLaysOut_data()
    {
        QTest::addColumn<quint32>("format");
        // The padding and alpha bits are set, not zero, so that any of them leaking into the
        // colour shows.
        QTest::addColumn<quint32>("word"); // as the native word lies in memory, little-endian

        // Red 0x12, green 0x34, blue 0x56.
        QTest::newRow("BGRx") << quint32(SPA_VIDEO_FORMAT_BGRx) << 0xEE123456U;
        // The bytes in memory are 12 34 56 EE; read as a little-endian word, the first byte
        // becomes the lowest.
        QTest::newRow("RGBA") << quint32(SPA_VIDEO_FORMAT_RGBA) << 0xEE563412U;
        QTest::newRow("xRGB") << quint32(SPA_VIDEO_FORMAT_xRGB) << 0x563412EEU;
        // 10 bits a channel keep their top 8.
        QTest::newRow("xBGR_210LE") << quint32(SPA_VIDEO_FORMAT_xBGR_210LE)
                                    << (3U << 30 | (0x56U << 2 | 3) << 20 | (0x34U << 2 | 3) << 10 | (0x12U << 2 | 3));
        // Red 0x12 becomes the 10-bit field 0x12 << 2 | 3 = 0x4B, and dropping its two low bits
        // gives 0x12 again. The 2-bit field lies at the bottom here.
        QTest::newRow("RGBx_102LE") << quint32(SPA_VIDEO_FORMAT_RGBx_102LE)
                                    << ((0x12U << 2 | 3) << 22 | (0x34U << 2 | 3) << 12 | (0x56U << 2 | 3) << 2 | 3);
    }

    void readsTheColourEachFormatLaysOut()
    {
        if constexpr (std::endian::native != std::endian::little) {
            QSKIP("the words here are laid out little-endian");
        }
        QFETCH(quint32, format);
        QFETCH(quint32, word);
        // Filled in by hand, without ContentsOf, so that only the reading of one pixel is tested.
        chromule::platform::wayland::CastFrame frame;
        std::array<std::uint8_t, 4> pixel{};
        std::memcpy(pixel.data(), &word, 4);
        frame.pixels = pixel.data();
        frame.stride = 4;
        frame.width = 1;
        frame.height = 1;
        // Dereferenced unchecked: each format in the table above must be one that has a layout.
        frame.format = *PixelFormatOf(format);
        QCOMPARE(frame.Rgb(0, 0), std::optional<std::uint32_t>(0x123456));
    }
};

QTEST_APPLESS_MAIN(TestCastBuffers)
#include "tst_castbuffers.moc"
