#include "X11WindowSystem.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_image.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace chromule::platform {
namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct ImageDeleter {
    void operator()(xcb_image_t* image) const { xcb_image_destroy(image); }
};

constexpr std::uint8_t kBadMatch = 8;
constexpr std::uint32_t kWmStateIconic = 3;
// Both waits end as soon as the manager has done its part; the bound is for
// a manager that never does, on a machine that may be busy. Waiting for the
// map costs nothing to see: until it, the window is not on screen anyway.
constexpr std::chrono::milliseconds kFrameExtentsWait{250};
constexpr std::chrono::milliseconds kMapWait{2000};

xcb_screen_t* ScreenOfConnection(xcb_connection_t* c, int screenNumber)
{
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem != 0; --screenNumber, xcb_screen_next(&it)) {
        if (screenNumber == 0) {
            return it.data;
        }
    }
    return nullptr;
}

PixelFormat FormatOfVisual(xcb_screen_t* screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem != 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem != 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                return {visuals.data->red_mask, visuals.data->green_mask, visuals.data->blue_mask};
            }
        }
    }
    return {};
}

xcb_intern_atom_cookie_t InternAtom(xcb_connection_t* c, std::string_view name)
{
    return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
}

std::uint32_t InternAtomReply(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie)
{
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : 0;
}

Rect FromXGeometry(int x, int y, int width, int height, int border)
{
    return {x, y, x + width + 2 * border, y + height + 2 * border};
}

constexpr std::string_view kXwaylandName = "XWAYLAND";

// An X server that runs inside a Wayland session sees only its own clients'
// windows; what it hands out for the rest of the screen is not what the user
// sees. The session says so in its variables, which describe only its own
// display. Newer servers also say so with an extension; older ones (Xwayland
// 22) only name their RandR outputs XWAYLAND0, XWAYLAND1, ..., the one sign
// left when they are reached without the session's variables (over ssh, from
// a script). `randrOutputs`: the server has RandR 1.3, so asking for the
// outputs cannot close the connection.
bool InsideWayland(xcb_connection_t* c, xcb_window_t root, bool sessionDisplay, bool randrOutputs)
{
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    if (sessionDisplay && ((sessionType != nullptr && std::string_view(sessionType) == "wayland") ||
                           (waylandDisplay != nullptr && *waylandDisplay != '\0'))) {
        return true;
    }
    // Both asked at once: one round trip, and one more for the outputs' names.
    const auto extension = xcb_query_extension(c, kXwaylandName.size(), kXwaylandName.data());
    std::optional<xcb_randr_get_screen_resources_current_cookie_t> resourcesCookie;
    if (randrOutputs) {
        resourcesCookie = xcb_randr_get_screen_resources_current(c, root);
    }
    Reply<xcb_query_extension_reply_t> xwayland(xcb_query_extension_reply(c, extension, nullptr));
    const bool announced = xwayland && xwayland->present != 0;
    if (!resourcesCookie) {
        return announced;
    }
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources(
        xcb_randr_get_screen_resources_current_reply(c, *resourcesCookie, nullptr));
    if (announced || !resources) {
        return announced;
    }
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        cookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));
    }
    bool named = false;
    for (const auto& cookie : cookies) {
        Reply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(c, cookie, nullptr));
        if (output) {
            const std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                                        static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
            named = named || name.starts_with(kXwaylandName);
        }
    }
    return named;
}

} // namespace

void X11WindowSystem::ConnectionCloser::operator()(xcb_connection_t* c) const
{
    xcb_disconnect(c);
}

std::unique_ptr<X11WindowSystem> X11WindowSystem::Open(const char* display)
{
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(c) != 0) {
        xcb_disconnect(c);
        const char* name = display != nullptr ? display : std::getenv("DISPLAY");
        throw DisplayError(std::string("Cannot open the X display \"") + (name != nullptr ? name : "") + "\".");
    }
    std::unique_ptr<X11WindowSystem> ws(new X11WindowSystem(c, screenNumber));
    ws->Initialise(display == nullptr);
    return ws;
}

X11WindowSystem::X11WindowSystem(xcb_connection_t* connection, int screenNumber)
    : connection_(connection), screenNumber_(screenNumber)
{
}

X11WindowSystem::~X11WindowSystem()
{
    DiscardPrefetch();
}

unsigned int X11WindowSystem::RequestImage(const Rect& r)
{
    return xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(r.left),
                         static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.Width()),
                         static_cast<std::uint16_t>(r.Height()), ~0U)
        .sequence;
}

void X11WindowSystem::DiscardPrefetch()
{
    if (prefetchRect_) {
        xcb_discard_reply(connection_.get(), prefetchSequence_);
        prefetchRect_.reset();
    }
}

void X11WindowSystem::Initialise(bool sessionDisplay)
{
    xcb_connection_t* c = connection_.get();
    xcb_screen_t* screen = ScreenOfConnection(c, screenNumber_);
    if (screen == nullptr) {
        throw DisplayError("The X display has no screen " + std::to_string(screenNumber_) + ".");
    }
    root_ = screen->root;
    rootDepth_ = screen->root_depth;
    format_ = FormatOfVisual(screen);
    if (format_.redMask == 0 || format_.greenMask == 0 || format_.blueMask == 0) {
        // A palette screen stores indices, not colours; without a colour map
        // lookup every reading would be a guess.
        throw ScreenUnreadableError("Chromule needs a true-colour screen; this X screen has " +
                                    std::to_string(screen->root_depth) + "-bit palette colours.");
    }
    rootBounds_ = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    {
        const xcb_setup_t* setup = xcb_get_setup(c);
        const bool hostLsbFirst = std::endian::native == std::endian::little;
        const bool sameOrder = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) == hostLsbFirst;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0; xcb_format_next(&f)) {
            if (f.data->depth == rootDepth_) {
                directCopy_ = sameOrder && f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
            }
        }
    }

    const auto wmState = InternAtom(c, "WM_STATE");
    const auto netWmState = InternAtom(c, "_NET_WM_STATE");
    const auto netWmStateHidden = InternAtom(c, "_NET_WM_STATE_HIDDEN");
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    const bool hasRandr = randr != nullptr && randr->present != 0;
    xcb_randr_query_version_cookie_t randrVersion{};
    if (hasRandr) {
        randrVersion = xcb_randr_query_version(c, 1, 5);
    }

    atomWmState_ = InternAtomReply(c, wmState);
    atomNetWmState_ = InternAtomReply(c, netWmState);
    atomNetWmStateHidden_ = InternAtomReply(c, netWmStateHidden);

    bool randrOutputs = false;
    if (hasRandr) {
        if (Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(c, randrVersion, nullptr));
            version) {
            randrEventBase_ = randr->first_event;
            randrMonitors_ = version->major_version > 1 || version->minor_version >= 5;
            randrOutputs = version->major_version > 1 || version->minor_version >= 3;
            xcb_randr_select_input(c, root_,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
        }
    }
    if (InsideWayland(c, root_, sessionDisplay, randrOutputs)) {
        throw ScreenUnreadableError(
            "Chromule needs an X11 session. This display is an X server inside a Wayland session, "
            "which cannot read the pixels of other programs' windows, so no reading would be true.");
    }
    // The root's own size changes arrive as ConfigureNotify.
    const std::uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &rootMask);
    RefreshMonitors();
}

bool X11WindowSystem::Lost()
{
    return xcb_connection_has_error(connection_.get()) != 0;
}

bool X11WindowSystem::ConnectionLost(std::chrono::milliseconds within)
{
    // Nothing is sent (a write can block on a server that does not read);
    // what arrives meanwhile is taken as usual, and a server that has gone
    // shows as the end of the stream.
    WaitForEvent(std::chrono::steady_clock::now() + within, [](const xcb_generic_event_t&) { return false; });
    return Lost();
}

template <typename Wanted>
bool X11WindowSystem::WaitForEvent(std::chrono::steady_clock::time_point deadline, Wanted wanted)
{
    xcb_connection_t* c = connection_.get();
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const bool hit = wanted(*event);
            HandleEvent(event);
            std::free(event);
            if (hit) {
                return true;
            }
        }
        if (Lost()) {
            return false;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd socket{xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&socket, 1, static_cast<int>(left));
    }
}

void X11WindowSystem::PumpEvents(bool readNow)
{
    xcb_connection_t* c = connection_.get();
    const auto now = std::chrono::steady_clock::now();
    const bool readSocket = readNow || now - lastSocketRead_ > kSocketReadInterval;
    if (readSocket) {
        lastSocketRead_ = now;
    }
    while (xcb_generic_event_t* event = readSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
        HandleEvent(event);
        std::free(event);
    }
    if (monitorsStale_) {
        RefreshMonitors();
    }
    if (frameStale_) {
        RefreshOwnWindow();
    }
    if (iconicStale_) {
        RefreshIconic();
    }
}

void X11WindowSystem::HandleEvent(const void* raw)
{
    const auto& event = *static_cast<const xcb_generic_event_t*>(raw);
    const std::uint8_t type = event.response_type & 0x7F;
    if (randrEventBase_ != 0 &&
        (type == randrEventBase_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEventBase_ + XCB_RANDR_NOTIFY)) {
        monitorsStale_ = true;
        return;
    }
    switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (e.window == root_) {
            monitorsStale_ = true;
        } else if (e.window == frame_ && e.event == frame_ && (event.response_type & 0x80) == 0) {
            // A real notification about the top-level window, whose parent is
            // the root: its position is already in root coordinates.
            frameBounds_ = FromXGeometry(e.x, e.y, e.width, e.height, e.border_width);
        }
        break;
    }
    case XCB_REPARENT_NOTIFY:
    case XCB_DESTROY_NOTIFY:
        frameStale_ = true;
        break;
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
        iconicStale_ = true;
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.window == client_ && (e.atom == atomWmState_ || e.atom == atomNetWmState_)) {
            iconicStale_ = true;
        }
        break;
    }
    default:
        break; // errors of unchecked requests (a window that went away) and the rest
    }
}

void X11WindowSystem::RefreshMonitors()
{
    xcb_connection_t* c = connection_.get();
    monitorsStale_ = false;
    const auto geometryCookie = xcb_get_geometry(c, root_);
    xcb_randr_get_monitors_cookie_t monitorsCookie{};
    if (randrMonitors_) {
        monitorsCookie = xcb_randr_get_monitors(c, root_, 1);
    }
    if (Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr)); geometry) {
        rootBounds_ = {0, 0, geometry->width, geometry->height};
    }
    monitors_.clear();
    if (randrMonitors_) {
        Reply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(c, monitorsCookie, nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem != 0;
                 xcb_randr_monitor_info_next(&it)) {
                const Rect r{it.data->x, it.data->y, it.data->x + it.data->width, it.data->y + it.data->height};
                if (r.IsEmpty()) {
                    continue;
                }
                if (it.data->primary != 0) {
                    monitors_.insert(monitors_.begin(), r);
                } else {
                    monitors_.push_back(r);
                }
            }
        }
    }
    if (monitors_.empty()) {
        monitors_.push_back(rootBounds_);
    }
    primary_ = monitors_.front();
}

void X11WindowSystem::SetOwnWindow(NativeWindow window)
{
    // X window ids have 29 bits.
    client_ = static_cast<xcb_window_t>(window);
    frame_ = 0;
    frameBounds_.reset();
    iconic_ = false;
    if (window == 0) {
        return;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_.get(), client_, XCB_CW_EVENT_MASK, &mask);
    RefreshOwnWindow();
    RefreshIconic();
}

void X11WindowSystem::RefreshOwnWindow()
{
    xcb_connection_t* c = connection_.get();
    frameStale_ = false;
    frameBounds_.reset();
    if (client_ == 0) {
        return;
    }
    // Climb to the child of the root: the window manager's frame, or the
    // client itself when nothing reparented it.
    xcb_window_t top = client_;
    for (int depth = 0; depth < 16; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr));
        if (!tree) {
            return; // the window is gone
        }
        if (tree->parent == root_ || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        top = tree->parent;
    }
    if (top != frame_ && top != client_) {
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, top, XCB_CW_EVENT_MASK, &mask);
    }
    frame_ = top;
    // Asked after selecting the events, so no move between the two is missed.
    if (Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr)); g) {
        frameBounds_ = FromXGeometry(g->x, g->y, g->width, g->height, g->border_width);
    }
}

void X11WindowSystem::RefreshIconic()
{
    xcb_connection_t* c = connection_.get();
    iconicStale_ = false;
    iconic_ = false;
    if (client_ == 0) {
        return;
    }
    const auto attributes = xcb_get_window_attributes(c, client_);
    const auto wmState = xcb_get_property(c, 0, client_, atomWmState_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    const auto netState = xcb_get_property(c, 0, client_, atomNetWmState_, XCB_ATOM_ATOM, 0, 64);
    // Not on screen yet (the manager has still to frame, place and map it),
    // or no longer: until it is, where it will be is not known, and a reading
    // could come from under it.
    if (Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attributes, nullptr));
        !a || a->map_state != XCB_MAP_STATE_VIEWABLE) {
        iconic_ = true;
    }
    if (Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, wmState, nullptr));
        r && r->format == 32 && xcb_get_property_value_length(r.get()) >= 4) {
        iconic_ = iconic_ || *static_cast<const std::uint32_t*>(xcb_get_property_value(r.get())) == kWmStateIconic;
    }
    if (Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, netState, nullptr)); r && r->format == 32) {
        const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        const int count = xcb_get_property_value_length(r.get()) / 4;
        iconic_ = iconic_ || std::find(atoms, atoms + count, atomNetWmStateHidden_) != atoms + count;
    }
}

Rect X11WindowSystem::ToRoot(const Rect& r) const
{
    return OffsetRect(r, primary_.left, primary_.top);
}

Rect X11WindowSystem::FromRoot(const Rect& r) const
{
    return OffsetRect(r, -primary_.left, -primary_.top);
}

ReadStatus X11WindowSystem::GetCursorPos(Point& position, const std::optional<Rect>& ahead)
{
    xcb_connection_t* c = connection_.get();
    DiscardPrefetch();
    const xcb_query_pointer_cookie_t query = xcb_query_pointer(c, root_);
    // Asked right behind the pointer, so the server reads both in the same
    // instant and the tick waits for the two replies at once.
    if (ahead) {
        if (const Rect clipped = IntersectRect(ToRoot(*ahead), rootBounds_); !clipped.IsEmpty()) {
            prefetchSequence_ = RequestImage(clipped);
            prefetchRect_ = clipped;
        }
    }
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(c, query, nullptr));
    if (!reply) {
        return Lost() ? ReadStatus::ConnectionLost : ReadStatus::Failed;
    }
    // Waiting for the reply has queued whatever the server sent before it,
    // a change of monitors among it.
    lastSocketRead_ = std::chrono::steady_clock::now();
    PumpEvents();
    if (reply->same_screen == 0) {
        return ReadStatus::Failed;
    }
    position = {reply->root_x - primary_.left, reply->root_y - primary_.top};
    return ReadStatus::Ok;
}

Rect X11WindowSystem::MonitorBounds(Point p)
{
    PumpEvents();
    const Point root{p.x + primary_.left, p.y + primary_.top};
    for (const Rect& m : monitors_) {
        if (PtInRect(m, root)) {
            return FromRoot(m);
        }
    }
    return FromRoot(rootBounds_);
}

Size X11WindowSystem::PrimaryScreenSize()
{
    PumpEvents();
    return {primary_.Width(), primary_.Height()};
}

std::vector<Rect> X11WindowSystem::Monitors()
{
    PumpEvents();
    std::vector<Rect> result;
    for (const Rect& m : monitors_) {
        result.push_back(FromRoot(m));
    }
    return result;
}

bool X11WindowSystem::IsIconic()
{
    // No tick samples while the window is off screen, so no reply brings its
    // return in: the socket is read for it.
    PumpEvents(iconic_);
    return iconic_;
}

std::optional<FrameExtents> X11WindowSystem::RequestFrameExtents()
{
    xcb_connection_t* c = connection_.get();
    if (client_ == 0) {
        return std::nullopt;
    }
    const auto supported = InternAtom(c, "_NET_SUPPORTED");
    const auto request = InternAtom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const auto extents = InternAtom(c, "_NET_FRAME_EXTENTS");
    const std::uint32_t atomSupported = InternAtomReply(c, supported);
    const std::uint32_t atomRequest = InternAtomReply(c, request);
    const std::uint32_t atomExtents = InternAtomReply(c, extents);
    if (atomSupported == 0 || atomRequest == 0 || atomExtents == 0) {
        return std::nullopt;
    }
    // Only a manager that says it answers is asked; the others would leave
    // the wait to run out.
    bool answers = false;
    if (Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, root_, atomSupported, XCB_ATOM_ATOM, 0, 4096), nullptr));
        r && r->format == 32) {
        const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        const int count = xcb_get_property_value_length(r.get()) / 4;
        answers = std::find(atoms, atoms + count, atomRequest) != atoms + count;
    }
    if (!answers) {
        return std::nullopt;
    }

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client_;
    message.type = atomRequest;
    xcb_send_event(c, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);

    // The manager sets the property on the (still unmapped) window soon
    // after; the property change is selected on the window (SetOwnWindow).
    const auto readExtents = [&]() -> std::optional<FrameExtents> {
        Reply<xcb_get_property_reply_t> r(
            xcb_get_property_reply(c, xcb_get_property(c, 0, client_, atomExtents, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 16) {
            return std::nullopt;
        }
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
        return FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                            static_cast<int>(v[3])};
    };
    const xcb_window_t client = client_;
    const bool changed =
        WaitForEvent(std::chrono::steady_clock::now() + kFrameExtentsWait, [&](const xcb_generic_event_t& e) {
            const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(e);
            return (e.response_type & 0x7F) == XCB_PROPERTY_NOTIFY && p.window == client && p.atom == atomExtents;
        });
    return changed ? readExtents() : std::nullopt;
}

bool X11WindowSystem::OwnWindowViewable()
{
    xcb_connection_t* c = connection_.get();
    Reply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, client_), nullptr));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<FrameExtents> X11WindowSystem::MappedFrameExtents()
{
    xcb_connection_t* c = connection_.get();
    if (client_ == 0) {
        return std::nullopt;
    }
    // A reparenting manager frames the window before it maps it, and the
    // window is viewable only once its frame is mapped too, so the frame
    // is there by then. The frame's own map is heard of only once it is
    // known as the frame, hence the refresh on a reparent.
    const auto deadline = std::chrono::steady_clock::now() + kMapWait;
    while (!OwnWindowViewable()) {
        const bool moved = WaitForEvent(deadline, [](const xcb_generic_event_t& e) {
            const std::uint8_t type = e.response_type & 0x7F;
            return type == XCB_MAP_NOTIFY || type == XCB_REPARENT_NOTIFY;
        });
        if (!moved) {
            return std::nullopt;
        }
        if (frameStale_) {
            RefreshOwnWindow();
        }
    }
    RefreshOwnWindow();
    for (;;) {
        const auto geometry = xcb_get_geometry(c, client_);
        const auto origin = xcb_translate_coordinates(c, client_, root_, 0, 0);
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> o(xcb_translate_coordinates_reply(c, origin, nullptr));
        if (!g || !o || !frameBounds_) {
            return std::nullopt;
        }
        const Rect& outer = *frameBounds_;
        const FrameExtents frame{o->dst_x - outer.left, outer.right - (o->dst_x + g->width), o->dst_y - outer.top,
                                 outer.bottom - (o->dst_y + g->height)};
        if (frame.left >= 0 && frame.right >= 0 && frame.top >= 0 && frame.bottom >= 0) {
            return frame;
        }
        // A manager may map its frame before it has grown it round the
        // window (KWin maps it at 1x1): the frame is final once it holds
        // the window.
        const bool changed = WaitForEvent(
            deadline, [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_CONFIGURE_NOTIFY; });
        if (!changed) {
            return std::nullopt;
        }
    }
}

bool X11WindowSystem::CursorInOwnWindow(Point cursor)
{
    const std::optional<Rect> bounds = OwnWindowBounds();
    return bounds && platform::CursorInOwnWindow(cursor, *bounds);
}

std::optional<Rect> X11WindowSystem::OwnWindowBounds()
{
    PumpEvents();
    if (!frameBounds_) {
        return std::nullopt;
    }
    return FromRoot(*frameBounds_);
}

ReadStatus X11WindowSystem::CopyScreen(const Rect& source, ScreenImage& image)
{
    xcb_connection_t* c = connection_.get();
    const Rect wanted = ToRoot(source);
    // A request that reaches outside the root fails whole, so ask only for
    // the part that exists.
    const Rect clipped = IntersectRect(wanted, rootBounds_);
    if (clipped.IsEmpty()) {
        return ReadStatus::Failed;
    }
    xcb_get_image_cookie_t cookie{};
    if (prefetchRect_ && *prefetchRect_ == clipped) {
        cookie.sequence = prefetchSequence_;
        prefetchRect_.reset();
    } else {
        DiscardPrefetch();
        cookie.sequence = RequestImage(clipped);
    }
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(c, cookie, &error));
    if (!reply) {
        const bool badMatch = error != nullptr && error->error_code == kBadMatch;
        std::free(error);
        if (Lost()) {
            return ReadStatus::ConnectionLost;
        }
        if (!badMatch) {
            return ReadStatus::Failed;
        }
        // Either the root shrank before we heard of it, or the server refuses
        // to read it at all.
        const Rect before = rootBounds_;
        RefreshMonitors();
        return before == rootBounds_ ? ReadStatus::Unreadable : ReadStatus::Failed;
    }

    image.bounds = source;
    image.read = FromRoot(clipped);
    image.format = format_;
    image.pixels.assign(static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(source.Height()), 0);
    const int width = clipped.Width();
    const int height = clipped.Height();
    const auto row = [&](int y) {
        return image.pixels.data() + static_cast<std::size_t>(y + clipped.top - wanted.top) * source.Width() +
               (clipped.left - wanted.left);
    };
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));

    if (directCopy_ && length >= static_cast<std::size_t>(width) * height * 4) {
        // 32 bits a pixel in this machine's byte order: rows are copied as they are.
        for (int y = 0; y < height; ++y) {
            std::memcpy(row(y), data + static_cast<std::size_t>(y) * width * 4, static_cast<std::size_t>(width) * 4);
        }
        return ReadStatus::Ok;
    }
    // Any other layout (16 bits, the other byte order) is unpacked by xcb-image.
    std::unique_ptr<xcb_image_t, ImageDeleter> decoded(xcb_image_create_native(
        c, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), XCB_IMAGE_FORMAT_Z_PIXMAP,
        reply->depth, nullptr, static_cast<std::uint32_t>(length), const_cast<std::uint8_t*>(data)));
    if (!decoded) {
        return ReadStatus::Failed;
    }
    for (int y = 0; y < height; ++y) {
        std::uint32_t* out = row(y);
        for (int x = 0; x < width; ++x) {
            out[x] = xcb_image_get_pixel(decoded.get(), static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        }
    }
    return ReadStatus::Ok;
}

Rgb X11WindowSystem::GetSysColor(int index) const
{
    return palette_.GetSysColor(index);
}

} // namespace chromule::platform
