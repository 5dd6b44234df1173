/*
 * Turns accelerators into X key grabs and the resulting key events back into accelerator ids. The
 * first registration connects to GTK's display, learns which modifier bits the server uses and
 * installs an event filter. A registration then grabs its key in four lock-key states and keeps a
 * record. The filter looks arriving key events up in those records and calls the handler.
 * Connection, masks and records share one Impl, whose destructor releases the grabs before it
 * removes the filter.
 */
#include "x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <vector>

#include <fmt/format.h>

#include "main_thread.hpp"

namespace vindle::desktop {

using vindle_core::fail;
using vindle_core::Result;

namespace {

struct ModifierMasks {
  // These usual assignments stand for whichever key the server's map does not show.
  unsigned alt = Mod1Mask;
  unsigned super = Mod4Mask;
  unsigned num_lock = Mod2Mask;
};

// Which ModN bits carry Alt, Super and NumLock on this server.
ModifierMasks read_modifier_masks(Display* display) {
  ModifierMasks masks;
  bool found_alt = false, found_super = false, found_num_lock = false;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return masks;
  // Map row n belongs to mask bit n: Mod1 is row 3, so its mask is 1 << 3 = 8. The first key found
  // for a role decides it.
  for (int modifier = Mod1MapIndex; modifier <= Mod5MapIndex; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + i];
      if (keycode == 0) continue;
      const KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, 0);
      const unsigned mask = 1u << modifier;
      if (!found_alt && (keysym == XK_Alt_L || keysym == XK_Alt_R)) masks.alt = mask, found_alt = true;
      if (!found_super && (keysym == XK_Super_L || keysym == XK_Super_R)) masks.super = mask, found_super = true;
      if (!found_num_lock && keysym == XK_Num_Lock) masks.num_lock = mask, found_num_lock = true;
    }
  }
  XFreeModifiermap(map);
  return masks;
}

}  // namespace

struct X11GlobalShortcuts::Impl {
  struct Grab {
    std::uint32_t id;
    KeyCode keycode;
    unsigned modifiers;  // X modifier bits, without the lock keys
    bool held = false;
  };

  GlobalShortcuts::PressHandler on_pressed;
  GdkDisplay* gdk_display = nullptr;
  Display* display = nullptr;
  Window root = 0;
  ModifierMasks masks;
  std::vector<Grab> grabs;

  ~Impl() {
    ungrab_all();
    if (display) gdk_window_remove_filter(nullptr, filter, this);
  }

  Result<void> connect() {
    // A failed attempt leaves display null, so the next registration tries again.
    if (display) return {};
    GdkDisplay* default_display = gdk_display_get_default();
    if (!default_display) return fail("global shortcuts need an X11 display, and none is open");
    if (!GDK_IS_X11_DISPLAY(default_display)) {
      return fail("global shortcuts need an X11 display; this desktop session does not use X11");
    }
    gdk_display = default_display;
    display = gdk_x11_display_get_xdisplay(gdk_display);
    root = DefaultRootWindow(display);
    masks = read_modifier_masks(display);
    // Without this, a held key repeats as release and press pairs, each looking like a new press.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    // A null window makes the filter see events of every window, hence its own check for the root.
    gdk_window_add_filter(nullptr, filter, this);
    return {};
  }

  // The grab and its variants with NumLock and CapsLock on, which X counts as modifiers.
  std::vector<unsigned> lock_variants(unsigned modifiers) const {
    // With NumLock on Mod2, Ctrl (4) gives 4, 6, 20 and 22. A grab matches its modifier state
    // exactly, so without a variant the shortcut would go dead under that lock.
    return {modifiers, modifiers | LockMask, modifiers | masks.num_lock, modifiers | LockMask | masks.num_lock};
  }

  void ungrab(const Grab& grab) {
    // GDK ends the program on an X error outside a trap; errors from releasing a key do not matter
    // here and are dropped.
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned modifiers : lock_variants(grab.modifiers)) XUngrabKey(display, grab.keycode, modifiers, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }

  void ungrab_all() {
    if (!display) return;
    for (const Grab& grab : grabs) ungrab(grab);
    grabs.clear();
    XFlush(display);
  }

  unsigned x_modifiers(std::uint8_t modifiers) const {
    unsigned out = 0;
    if (modifiers & MOD_CTRL) out |= ControlMask;
    if (modifiers & MOD_ALT) out |= masks.alt;
    if (modifiers & MOD_SHIFT) out |= ShiftMask;
    if (modifiers & MOD_SUPER) out |= masks.super;
    return out;
  }

  Result<void> grab(const Accelerator& accel) {
    if (auto connected = connect(); !connected) return connected;
    for (const Grab& grab : grabs) {
      if (grab.id == accel.id()) return fail("this key combination is already registered");
    }
    const KeySym keysym = keysym_for_key_code(accel.key_code());
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0) return fail(fmt::format("this keyboard has no {} key", accel.key_code()));
    Grab grab{accel.id(), keycode, x_modifiers(accel.modifiers)};
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned modifiers : lock_variants(grab.modifiers)) {
      XGrabKey(display, keycode, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    }
    // XGrabKey has no reply, so its errors come in later; the round trip brings them in while the
    // trap is still set.
    XSync(display, False);
    const int error = gdk_x11_display_error_trap_pop(gdk_display);
    if (error != 0) {
      // Some of the four variants may have been granted although another failed, so all are
      // released.
      ungrab(grab);
      if (error == BadAccess) return fail("another program already uses this key combination");
      return fail(fmt::format("the X server refused the key grab (X error {})", error));
    }
    grabs.push_back(grab);
    return {};
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const XEvent* event = static_cast<const XEvent*>(native);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->root) {
      return GDK_FILTER_CONTINUE;
    }
    const unsigned relevant = ControlMask | ShiftMask | self->masks.alt | self->masks.super;
    // Dropping the lock bits lets Ctrl with NumLock, 4 | 16 = 20, match the stored 4.
    const unsigned modifiers = event->xkey.state & relevant;
    for (Grab& grab : self->grabs) {
      if (grab.keycode != event->xkey.keycode) continue;
      if (event->type == KeyRelease) {
        // Modifiers are not compared, since the user may let go of Ctrl before the key.
        grab.held = false;
      } else if (grab.modifiers == modifiers && !grab.held) {
        grab.held = true;
        // Copied because a handler that calls unregister_all clears the vector that grab refers
        // into.
        const std::uint32_t id = grab.id;
        if (self->on_pressed) run_guarded([&] { self->on_pressed(id, true); });
        return GDK_FILTER_REMOVE;  // the handler may have changed the grabs
      }
    }
    return GDK_FILTER_REMOVE;
  }
};

X11GlobalShortcuts::X11GlobalShortcuts() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete, as unique_ptr needs to delete it.
X11GlobalShortcuts::~X11GlobalShortcuts() = default;

void X11GlobalShortcuts::set_handler(PressHandler handler) { impl_->on_pressed = std::move(handler); }

Result<void> X11GlobalShortcuts::register_shortcut(const Accelerator& accel) { return impl_->grab(accel); }

Result<void> X11GlobalShortcuts::unregister_all() {
  impl_->ungrab_all();
  return {};
}

}  // namespace vindle::desktop
