// Preloaded into kwin_wayland 5.27 on its virtual backend by
// scripts/with-kde.sh, for tests only: it makes KWin send a monitor's screen
// cast its frames, as it does on real hardware.
//
// Why it is needed. A monitor stream records a frame when its output emits
// Output::outputChange. Only the DRM and the nested-Wayland backends emit it,
// and neither runs without a GPU device; the virtual backend never does. Its
// streams then carry the pointer's position, which goes another way, but not
// one frame of pixels. Emitting the signal after each composite is what this
// does, with two mends that emitting it needs in KWin 5.27:
//  - The stream reads the output through AbstractEglBackend::textureForOutput,
//    which copies from the framebuffer bound at the time and crashes when none
//    is, as none is outside a paint pass. The output's last render target is
//    bound around that call.
//  - A frame that comes sooner than the stream's maximum rate (60 a second)
//    after the last is deferred to a timer that KWin never makes single-shot:
//    from then on it re-records the unchanged screen at that rate until the
//    stream ends, at a whole core's cost. So the signal never follows the last
//    one sooner than kMinGap; a composite within the gap is sent once at its
//    end.
// The three functions below are exported by libkwin and reached through its
// PLT and vtables, where the preloaded definitions come first. No header of
// these classes is installed: the declarations are KWin 5.27's own, cut to
// what is called. The shim is linked against libkwin with no undefined
// symbol, so a KWin that no longer has them fails the build, not the test.

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include <dlfcn.h>

namespace KWin {

class GLTexture;
class RenderLayer;
class RenderLoop;

class GLFramebuffer {
public:
    static void pushFramebuffer(GLFramebuffer* framebuffer);
    static GLFramebuffer* popFramebuffer();
    static GLFramebuffer* currentFramebuffer();
};

class RenderTarget {
public:
    using NativeHandle = std::variant<GLFramebuffer*, QImage*>;
    [[nodiscard]] NativeHandle nativeHandle() const;
};

class Output {
public:
    [[nodiscard]] QSize pixelSize() const;
    void outputChange(const QRegion& damage);
};

class Compositor {
public:
    void composite(RenderLoop* loop);
    void paintPass(RenderLayer* layer, RenderTarget* target, const QRegion& region);
    [[nodiscard]] Output* findOutput(RenderLoop* loop) const;
};

class AbstractEglBackend {
public:
    [[nodiscard]] std::shared_ptr<GLTexture> textureForOutput(Output* output) const;
};

} // namespace KWin

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kMinGap = std::chrono::milliseconds(20);

using CompositeFn = void (*)(KWin::Compositor*, KWin::RenderLoop*);
using PaintPassFn = void (*)(KWin::Compositor*, KWin::RenderLayer*, KWin::RenderTarget*, const QRegion&);
using TextureFn = std::shared_ptr<KWin::GLTexture> (*)(const KWin::AbstractEglBackend*, KWin::Output*);

CompositeFn realComposite = nullptr;
PaintPassFn realPaintPass = nullptr;
TextureFn realTexture = nullptr;

// The virtual output's offscreen framebuffer, which it keeps across frames.
KWin::GLFramebuffer* lastTarget = nullptr;
Clock::time_point lastSent;
KWin::Output* waiting = nullptr; // an output whose signal waits for the gap's end

template <typename Fn> Fn Real(const char* symbol)
{
    void* address = dlsym(RTLD_NEXT, symbol);
    if (address == nullptr) {
        std::fprintf(stderr, "kwin_frames_shim: KWin has no %s (not KWin 5.27?)\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(address);
}

// At load, so that a KWin without them stops at once, and the log says the
// shim is there before anything is streamed.
[[gnu::constructor]] void Load()
{
    realComposite = Real<CompositeFn>("_ZN4KWin10Compositor9compositeEPNS_10RenderLoopE");
    realPaintPass = Real<PaintPassFn>("_ZN4KWin10Compositor9paintPassEPNS_11RenderLayerEPNS_12RenderTargetERK7QRegion");
    realTexture = Real<TextureFn>("_ZNK4KWin18AbstractEglBackend16textureForOutputEPNS_6OutputE");
    std::fprintf(stderr, "kwin_frames_shim: active\n");
}

void Send(KWin::Output* output)
{
    output->outputChange(QRegion(QRect(QPoint(0, 0), output->pixelSize())));
    // From the end of the recording the signal set off.
    lastSent = Clock::now();
}

} // namespace

void KWin::Compositor::paintPass(RenderLayer* layer, RenderTarget* target, const QRegion& region)
{
    realPaintPass(this, layer, target, region);
    const RenderTarget::NativeHandle handle = target->nativeHandle();
    if (auto* const* framebuffer = std::get_if<GLFramebuffer*>(&handle)) {
        lastTarget = *framebuffer;
    }
}

void KWin::Compositor::composite(RenderLoop* loop)
{
    realComposite(this, loop);
    Output* output = findOutput(loop);
    if (output == nullptr || waiting != nullptr) {
        return;
    }
    const Clock::duration since = Clock::now() - lastSent;
    if (since >= kMinGap) {
        Send(output);
        return;
    }
    waiting = output;
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(kMinGap - since);
    QTimer::singleShot(rest, [] { Send(std::exchange(waiting, nullptr)); });
}

std::shared_ptr<KWin::GLTexture> KWin::AbstractEglBackend::textureForOutput(Output* output) const
{
    if (GLFramebuffer::currentFramebuffer() != nullptr) {
        return realTexture(this, output);
    }
    if (lastTarget == nullptr) {
        // Nothing painted yet: no frame rather than a crash.
        return nullptr;
    }
    GLFramebuffer::pushFramebuffer(lastTarget);
    auto texture = realTexture(this, output);
    GLFramebuffer::popFramebuffer();
    return texture;
}
