/*
 * Lets std::unique_ptr release GLib objects, strings and errors with the matching GLib call, on
 * early returns too.
 */
#pragma once
// RAII owners for GLib objects and memory.

#include <memory>

#include <glib-object.h>

namespace tovane::framework::gtk {

struct gobject_unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Takes over one reference and adds none, so wrap only a reference the caller owns.
template <class T>
using gobject_ptr = std::unique_ptr<T, gobject_unref>;

struct gfree {
  void operator()(gpointer p) const { g_free(p); }
};
using gchar_ptr = std::unique_ptr<gchar, gfree>;

struct gerror_free {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using gerror_ptr = std::unique_ptr<GError, gerror_free>;

}  // namespace tovane::framework::gtk
