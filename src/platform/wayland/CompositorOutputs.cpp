/*
 * Binds the compositor's outputs through the Wayland registry, has xdg-output describe them, and
 * turns the descriptions into rectangles. The listeners run when Answered dispatches events, on
 * the caller's thread, and leave what they hear in State; Ask sends a sync whose callback marks
 * the end of the replies. A caller therefore asks, calls Answered again until it is true, and then
 * takes Places.
 */
#include "CompositorOutputs.h"

#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

namespace chromule::platform::wayland {

// Has no destructor of its own: the protocol objects held here are freed by GlobalRemove, Done and
// ~CompositorOutputs.
struct CompositorOutputs::State {
    struct Output {
        std::uint32_t name = 0; // the registry's
        wl_output* output = nullptr;
        zxdg_output_v1* xdg = nullptr;
        std::optional<Point> position;
        std::optional<Size> size;
    };
    wl_registry* registry = nullptr;
    zxdg_output_manager_v1* manager = nullptr;
    // Held by pointer because each xdg listener keeps its Output's address, which must survive the
    // vector growing or erasing.
    std::vector<std::unique_ptr<Output>> outputs;
    // Null unless a sync is on its way; there is at most one at a time.
    wl_callback* pending = nullptr;
    // Requests made since the pending one was sent, whose answers it does
    // not cover.
    bool askedSince = false;
    bool answered = false;

    // Called both when an output arrives and when the manager does, since the registry may name
    // them in either order; the null checks make the early or repeated call do nothing.
    void Describe(Output& o)
    {
        if (manager != nullptr && o.xdg == nullptr) {
            o.xdg = zxdg_output_manager_v1_get_xdg_output(manager, o.output);
            zxdg_output_v1_add_listener(o.xdg, &kXdgListener, &o);
            askedSince = true;
        }
    }

    static void Drop(Output& o)
    {
        if (o.xdg != nullptr) {
            zxdg_output_v1_destroy(o.xdg);
        }
        // The release request exists from version 3 of wl_output; on an older binding only the
        // client's proxy can be destroyed.
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(o.output)) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(o.output);
        } else {
            wl_output_destroy(o.output);
        }
    }

    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version)
    {
        auto* s = static_cast<State*>(data);
        if (std::strcmp(interface, wl_output_interface.name) == 0) {
            auto o = std::make_unique<Output>();
            o->name = name;
            // Binding above the advertised version is a protocol error, so the lower of the two is
            // taken.
            o->output = static_cast<wl_output*>(
                wl_registry_bind(registry, name, &wl_output_interface, std::min<std::uint32_t>(version, 3)));
            s->askedSince = true;
            s->Describe(*o);
            s->outputs.push_back(std::move(o));
        } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && s->manager == nullptr) {
            s->manager = static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
                registry, name, &zxdg_output_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
            for (auto& o : s->outputs) {
                s->Describe(*o);
            }
        }
    }
    static void GlobalRemove(void* data, wl_registry* /*registry*/, std::uint32_t name)
    {
        auto* s = static_cast<State*>(data);
        // The registry reports removals of every kind of global by name, so a name that matches no
        // output is ignored.
        const auto gone =
            std::find_if(s->outputs.begin(), s->outputs.end(), [&](const auto& o) { return o->name == name; });
        if (gone != s->outputs.end()) {
            Drop(**gone);
            s->outputs.erase(gone);
        }
    }
    static void Done(void* data, wl_callback* callback, std::uint32_t /*serial*/)
    {
        auto* s = static_cast<State*>(data);
        wl_callback_destroy(callback);
        s->pending = nullptr;
        // At startup the first sync is answered after the outputs are bound, so askedSince is true
        // and this stays false; Answered then asks again, and the second sync follows the
        // descriptions and sets it to true.
        s->answered = !s->askedSince;
    }

    static constexpr wl_registry_listener kRegistryListener{Global, GlobalRemove};
    static constexpr wl_callback_listener kCallbackListener{Done};
    // wl_output's own events go unheard (no listener): the places come
    // from xdg-output.
    static constexpr zxdg_output_v1_listener kXdgListener{
        [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
            static_cast<Output*>(data)->position = Point{x, y};
        },
        [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
            static_cast<Output*>(data)->size = Size{width, height};
        },
        [](void*, zxdg_output_v1*) {},
        [](void*, zxdg_output_v1*, const char*) {},
        [](void*, zxdg_output_v1*, const char*) {},
    };
};

CompositorOutputs::CompositorOutputs() : display_(wl_display_connect(nullptr)), state_(std::make_unique<State>())
{
    if (display_ != nullptr) {
        state_->registry = wl_display_get_registry(display_);
        wl_registry_add_listener(state_->registry, &State::kRegistryListener, state_.get());
        wl_display_flush(display_);
    }
}

CompositorOutputs::~CompositorOutputs()
{
    if (display_ == nullptr) {
        return;
    }
    // The proxies go before the disconnect, as they belong to the connection.
    for (auto& o : state_->outputs) {
        State::Drop(*o);
    }
    if (state_->pending != nullptr) {
        wl_callback_destroy(state_->pending);
    }
    if (state_->manager != nullptr) {
        zxdg_output_manager_v1_destroy(state_->manager);
    }
    wl_registry_destroy(state_->registry);
    wl_display_disconnect(display_);
}

void CompositorOutputs::Ask()
{
    state_->answered = false;
    if (display_ == nullptr || wl_display_get_error(display_) != 0) {
        return;
    }
    if (state_->pending != nullptr) {
        // Its answer would not cover what was sent after it.
        state_->askedSince = true;
        return;
    }
    // Cleared before the sync is sent: requests are handled in order, so this sync covers all made
    // until now.
    state_->askedSince = false;
    state_->pending = wl_display_sync(display_);
    wl_callback_add_listener(state_->pending, &State::kCallbackListener, state_.get());
    wl_display_flush(display_);
}

bool CompositorOutputs::Answered()
{
    // A compositor that cannot be asked has nothing more to say.
    if (display_ == nullptr || wl_display_get_error(display_) != 0) {
        return true;
    }
    // Reading may be prepared only with an empty queue, so events already queued are dispatched
    // first. Once prepared, it must end in a read or a cancel.
    while (wl_display_prepare_read(display_) != 0) {
        wl_display_dispatch_pending(display_);
    }
    // Dispatching may have made new requests, which would otherwise sit in the buffer while their
    // answers are awaited.
    wl_display_flush(display_);
    pollfd p{wl_display_get_fd(display_), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        wl_display_read_events(display_);
    } else {
        wl_display_cancel_read(display_);
    }
    // Reading only queues the events; the listeners run here.
    wl_display_dispatch_pending(display_);
    if (wl_display_get_error(display_) != 0) {
        return true;
    }
    if (!state_->answered && state_->pending == nullptr) {
        // Monitors came meanwhile: their places come by the next answer.
        Ask();
    }
    return state_->answered;
}

std::optional<std::vector<Rect>> CompositorOutputs::Places() const
{
    if (display_ == nullptr || wl_display_get_error(display_) != 0 || state_->manager == nullptr) {
        return std::nullopt;
    }
    std::vector<Rect> places;
    for (const auto& o : state_->outputs) {
        // Position and size come as separate events, so an output still missing one is left out.
        // The list can thus be empty, which differs from nothing at all.
        if (o->position && o->size) {
            places.push_back(RectFromOriginSize(*o->position, *o->size));
        }
    }
    return places;
}

} // namespace chromule::platform::wayland
